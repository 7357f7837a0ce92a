/*
 * Turns POSIX file calls into plain results: an errno number, nullopt, -1 or a kMissing entry, so
 * that a caller has no need to read errno itself. The functions share no state of their own, but
 * ChangeDirectory moves the whole process, and relative paths given to the others resolve from
 * there. Directory streams and strings allocated by the C library sit in owning pointers, so early
 * returns release them too.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/dos/host_fs.h"
#include "platform/dos/path_text.h"

namespace kelvane::dos::host {

namespace {

// errno means something only right after a failed call, so the call is made in the argument itself
// and errno is read before anything else runs.
int ResultOf(int rc) {
  return rc == 0 ? 0 : errno;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

EntryInfo Stat(const std::string& path, FollowLink follow) {
  struct stat st {};
  const int rc = follow == FollowLink::kYes ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  EntryInfo info;
  // With kYes a dangling link fails here and reads as kMissing; with kNo the same link is a
  // kSymlink.
  if (rc != 0) return info;
  if (S_ISREG(st.st_mode)) {
    info.type = EntryType::kFile;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = EntryType::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = EntryType::kSymlink;
  } else {
    info.type = EntryType::kOther;
  }
  // The mode bit alone, not whether this process may write: another user's file of mode 0644 gives
  // true.
  info.owner_writable = (st.st_mode & S_IWUSR) != 0;
  info.size_bytes = static_cast<std::int64_t>(st.st_size);
  return info;
}

int ListDirectory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return errno;
  // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
  // them apart.
  errno = 0;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    // Cleared again because growing the vector may have changed errno.
    errno = 0;
  }
  if (errno != 0) return errno;
  std::sort(names.begin(), names.end());
  return 0;
}

std::optional<std::string> FindNameNoCase(const std::string& path, std::string_view name) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (!path_text::EqualNoCase(candidate, name)) continue;
    // The name is copied because the next readdir may overwrite the entry. Of "readme" and
    // "README", the latter wins in whatever order they come.
    if (!found || candidate < *found) found = std::string(candidate);
  }
  return found;
}

int MakeDirectory(const std::string& path) {
  return ResultOf(mkdir(path.c_str(), 0777));
}

int RemoveDirectory(const std::string& path) {
  return ResultOf(rmdir(path.c_str()));
}

int Unlink(const std::string& path) {
  return ResultOf(unlink(path.c_str()));
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  // renameat2 refuses atomically; file systems without it fall back to a checked rename.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two mean that the flag or the call is unsupported; any other error, EEXIST included, is
  // the final answer.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st {};
  // lstat, so that a dangling link at the target also counts as existing.
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return ResultOf(rename(from.c_str(), to.c_str()));
}

int SetOwnerWrite(const std::string& path, OwnerWrite write) {
  // Open without following, so that a link planted in place of the file cannot redirect the
  // mode change to its target.
  const int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int result = 0;
  if (fstat(fd, &st) != 0) {
    result = errno;
  } else if (S_ISLNK(st.st_mode)) {
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so the link has to be refused
    // here.
    result = ELOOP;
  } else {
    // Keeps the set-id and sticky bits along with the permissions; clearing turns 0644 into 0444.
    mode_t mode = st.st_mode & 07777;
    mode = write == OwnerWrite::kSet ? (mode | S_IWUSR) : (mode & ~static_cast<mode_t>(S_IWUSR));
    // fchmod does not accept an O_PATH descriptor; this path leads chmod to the very file that was
    // opened.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (chmod(proc.c_str(), mode) != 0) result = errno;
  }
  close(fd);
  return result;
}

int ChangeDirectory(const std::string& path) {
  return ResultOf(chdir(path.c_str()));
}

std::optional<std::string> WorkingDirectory() {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  if (!cwd) return std::nullopt;
  return std::string(cwd.get());
}

std::int64_t FreeBytes(const std::string& path) {
  struct statvfs vfs {};
  if (statvfs(path.c_str(), &vfs) != 0) return -1;
  // f_bavail counts blocks of f_frsize bytes, not of f_bsize.
  return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

std::optional<std::string> RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

std::optional<std::string> GetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace kelvane::dos::host
