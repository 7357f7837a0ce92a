#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dos/held_directory.h"
#include "platform/dos/host_fs.h"

namespace kelvane::dos {
namespace {

// A directory can change hands between our open of its mark and our lock (its holder removes
// it and another process makes it anew); each such turn is one more try.
constexpr int kHoldTries = 16;

std::string MarkPath(const std::string& dir) {
  return dir + "/" + std::string(kHeldDirectoryMark);
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A fresh hidden directory next to `path`, for work on `path` that must look atomic to others.
std::optional<std::string> MakeSibling(const std::string& path) {
  std::string pattern = ParentOf(path) + "/." + NameOf(path) + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return pattern;
}

// Moves the directory `path` to a hidden name next to it that nothing has, the way mkdtemp
// picks its names: a rename onto a fresh name costs far less than one onto an empty directory.
std::optional<std::string> MoveAside(const std::string& path) {
  constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int kTries = 100;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
    std::string aside = ParentOf(path) + "/." + NameOf(path) + ".";
    for (const unsigned char byte : random) aside += kLetters[byte % (sizeof kLetters - 1)];
    const int error_number = host::RenameNoReplace(path, aside);
    if (error_number == 0) return aside;
    errno = error_number;
    if (error_number != EEXIST && error_number != ENOTEMPTY) return {};
  }
  return {};
}

bool SameInode(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  if (fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Makes the directory under a hidden name, marks and locks it there, and only then gives it
// its name: a process that finds the name finds the mark too.
HoldOutcome MakeMarked(const std::string& path, int& fd, int& error_number) {
  const std::optional<std::string> staging = MakeSibling(path);
  if (!staging) {
    error_number = errno;
    return HoldOutcome::kFailed;
  }
  // mkdtemp leaves the owner alone in it; the directory is to be as open as one mkdir makes.
  const mode_t mask = umask(0);
  umask(mask);
  chmod(staging->c_str(), 0777 & ~mask);
  // Readable by all: nodes running under other users must see a live hold as busy.
  fd = open(MarkPath(*staging).c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error_number = errno;
    if (fd >= 0) close(fd);
    fd = -1;
    unlink(MarkPath(*staging).c_str());
    rmdir(staging->c_str());
    return HoldOutcome::kFailed;
  }
  error_number = host::RenameNoReplace(*staging, path);
  if (error_number == 0) return HoldOutcome::kMade;
  close(fd);
  fd = -1;
  unlink(MarkPath(*staging).c_str());
  rmdir(staging->c_str());
  return error_number == EEXIST ? HoldOutcome::kBusy : HoldOutcome::kFailed;
}

// Takes the mark of an existing directory. kBusy with `retry` set when the directory changed
// hands under us and should be looked at again.
HoldOutcome TakeMark(const std::string& path, int& fd, bool& retry) {
  retry = false;
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0) {
    retry = true;  // gone meanwhile: make it
    return HoldOutcome::kBusy;
  }
  if (!S_ISDIR(link.st_mode)) return HoldOutcome::kNotOurs;
  const int dir_fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) {
    retry = errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
    return retry ? HoldOutcome::kBusy : HoldOutcome::kNotOurs;
  }
  fd = openat(dir_fd, std::string(kHeldDirectoryMark).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A holder that removes its directory moves it aside before the mark goes: a directory
    // still under its name without a mark was never ours; one that moved is looked at again.
    retry = !SameInode(dir_fd, path);
    close(dir_fd);
    return retry ? HoldOutcome::kBusy : HoldOutcome::kNotOurs;
  }
  close(dir_fd);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    fd = -1;
    return HoldOutcome::kNotOurs;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    fd = -1;
    return HoldOutcome::kBusy;
  }
  // The holder may have removed the directory between our open and our lock, and another
  // process made a new one: the lock we got is then on a mark that is no longer there.
  if (!SameInode(fd, MarkPath(path))) {
    close(fd);
    fd = -1;
    retry = true;
    return HoldOutcome::kBusy;
  }
  return HoldOutcome::kLeftover;
}

}  // namespace

HeldDirectory::HeldDirectory(HeldDirectory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      host_path_(std::move(other.host_path_)),
      dos_path_(std::move(other.dos_path_)) {}

HeldDirectory& HeldDirectory::operator=(HeldDirectory&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    host_path_ = std::move(other.host_path_);
    dos_path_ = std::move(other.dos_path_);
  }
  return *this;
}

HeldDirectory::~HeldDirectory() {
  Release();
}

HoldOutcome HeldDirectory::TryHold(const Dos& dos, std::string_view dos_path, IoResult& error) {
  Release();
  error = kOk;
  const Resolved resolved = dos.ResolvePath(dos_path, PathUse::kCreate);
  if (resolved.error != kOk) {
    error = resolved.error;
    return HoldOutcome::kFailed;
  }
  const std::string& path = resolved.host_path;
  for (int attempt = 0; attempt < kHoldTries; ++attempt) {
    int fd = -1;
    HoldOutcome outcome = HoldOutcome::kFailed;
    bool retry = false;
    if (host::Stat(path, host::FollowLink::kNo).type == host::EntryType::kMissing) {
      int error_number = 0;
      outcome = MakeMarked(path, fd, error_number);
      // Someone else made it first: look at theirs.
      if (outcome == HoldOutcome::kBusy) retry = true;
      if (outcome == HoldOutcome::kFailed) {
        error = DosErrorFromErrno(error_number);
        return outcome;
      }
    } else {
      outcome = TakeMark(path, fd, retry);
    }
    if (retry) continue;
    if (fd >= 0) {
      fd_ = fd;
      host_path_ = path;
      dos_path_ = dos.FullPath(dos_path);
    }
    return outcome;
  }
  return HoldOutcome::kBusy;
}

IoResult HeldDirectory::RemoveAndRelease() {
  if (fd_ < 0) return kFileNotOpen;
  std::vector<std::string> names;
  if (const int rc = host::ListDirectory(host_path_, names); rc != 0) return DosErrorFromErrno(rc);
  for (const std::string& name : names) {
    if (name != kHeldDirectoryMark) return kAccessDenied;
  }
  // Out of the way under a hidden name first: once the mark is gone, nobody must find the
  // directory by its name and take it for one we never made.
  const std::optional<std::string> aside = MoveAside(host_path_);
  if (!aside) return DosErrorFromErrno(errno);
  unlink(MarkPath(*aside).c_str());
  const int removed = rmdir(aside->c_str()) == 0 ? 0 : errno;
  Release();
  return removed == 0 ? kOk : DosErrorFromErrno(removed);
}

void HeldDirectory::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  host_path_.clear();
  dos_path_.clear();
}

}  // namespace kelvane::dos
