// Host calls of the stand-ins: the tools' start and wait (through platform/dos's child
// process), signals, files placed without replacing, and private directories.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/dos/child_process.h"
#include "platform/dos/time_limit.h"
#include "tools/process.h"
#include "tools/tool_report.h"

extern char** environ;

namespace kelvane::tools {
namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(50);
constexpr char kSystemPath[] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The process group of the tool running now, for the signal handler; 0 when none runs.
volatile sig_atomic_t g_tool_group = 0;

// A stand-in told to end takes its tool with it, then ends by the same signal.
extern "C" void EndToolGroupAndFollow(int signal_number) {
  const pid_t group = g_tool_group;
  if (group > 0) kill(-group, SIGKILL);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);  // delivered, by default, once the handler returns
}

// Installed once; a signal that our parent set to be ignored stays ignored.
void InstallEndingHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal_number : kEndingSignals) {
    struct sigaction old_action {};
    if (sigaction(signal_number, nullptr, &old_action) != 0) continue;
    if (old_action.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = EndToolGroupAndFollow;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

// Blocks the ending signals while the child is made, so that the handler never misses a
// group that exists.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : kEndingSignals) sigaddset(&set, signal_number);
    sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~EndingSignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t saved_{};
};

// The full path of a tool: a name with a slash as it is, otherwise the first executable
// regular file of that name in an absolute entry of `search`. Relative entries are skipped:
// the current directory is the upload's, and nothing there is ever run.
std::optional<std::string> ResolveTool(const std::string& name, const std::string& search) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  std::size_t at = 0;
  while (at <= search.size()) {
    std::size_t end = search.find(':', at);
    if (end == std::string::npos) end = search.size();
    const std::string dir = search.substr(at, end - at);
    at = end + 1;
    if (dir.empty() || dir[0] != '/') continue;
    const std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

// This process's environment with PATH set to the tools' search path.
std::vector<std::string> ToolEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) != 0) entries.emplace_back(*entry);
  }
  entries.push_back("PATH=" + ToolSearchPath());
  return entries;
}

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void NoAnswerFrom(const std::string& tool, Ending ending, int signal_number = 0) {
  throw NoAnswer{ending, signal_number, tool, -1, {}};
}

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string ReadAllFrom(int fd) {
  std::string text;
  if (lseek(fd, 0, SEEK_SET) != 0) return text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Calls `visit` for every entry below `dir` (not `dir` itself), each directory before what it
// holds, without following a link. Only one directory is open at a time, so that no depth runs
// out of descriptors; a directory is read only when it is still the one its parent listed, so
// that a directory swapped for a link on the way never leads the walk out of the tree. A
// directory that cannot be read in full is passed over; the result is then false.
template <typename Visit>
bool WalkTree(const std::string& dir, const Visit& visit) {
  struct Pending {
    std::string path;
    dev_t device;
    ino_t inode;
  };
  struct stat top {};
  if (lstat(dir.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return false;
  std::vector<Pending> pending{{dir, top.st_dev, top.st_ino}};
  bool whole = true;
  while (!pending.empty()) {
    const Pending next = std::move(pending.back());
    pending.pop_back();
    const int fd = open(next.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      whole = false;
      continue;
    }
    DIR* stream = fdopendir(fd);
    if (stream == nullptr) {
      close(fd);
      whole = false;
      continue;
    }
    struct stat opened {};
    bool ok =
        fstat(fd, &opened) == 0 && opened.st_dev == next.device && opened.st_ino == next.inode;
    const std::string prefix = next.path.back() == '/' ? next.path : next.path + "/";
    while (ok) {
      errno = 0;
      const dirent* entry = readdir(stream);
      if (entry == nullptr) {
        ok = errno == 0;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone since the directory was read
        ok = false;
        break;
      }
      std::string path = prefix + entry->d_name;
      if (S_ISDIR(info.st_mode)) pending.push_back({path, info.st_dev, info.st_ino});
      visit(std::move(path), info);
    }
    closedir(stream);
    if (!ok) whole = false;
  }
  return whole;
}

}  // namespace

std::chrono::milliseconds ToolTimeout() {
  const char* text = std::getenv("KELVANE_TOOL_TIMEOUT");
  const std::optional<std::string_view> setting =
      text != nullptr ? std::optional<std::string_view>(text) : std::nullopt;
  return dos::InnerTimeLimit(dos::TimeLimitFromSetting(setting));
}

[[noreturn]] void NoVerdict(std::string reason) {
  NoAnswer why;
  why.ending = Ending::kExited;
  why.reason = std::move(reason);
  throw why;
}

std::string ToolSearchPath() {
  const char* path = std::getenv("PATH");
  return path != nullptr && *path != '\0' ? std::string(path) : std::string(kSystemPath);
}

ToolResult RunTool(const ToolRun& run) {
  ToolResult result;
  if (run.argv.empty()) NoAnswerFrom("(nothing)", Ending::kNotStarted);
  const std::string& tool = run.argv[0];
  const std::optional<std::string> path = ResolveTool(tool, ToolSearchPath());
  if (!path) NoAnswerFrom(tool, Ending::kNotStarted);

  Fd capture(run.capture == Capture::kKeep ? memfd_create("kelvane-tool", MFD_CLOEXEC) : -1);
  if (run.capture == Capture::kKeep && capture.get() < 0) NoAnswerFrom(tool, Ending::kNotStarted);

  dos::ChildSpec spec;
  spec.program = *path;
  spec.arguments = run.argv;
  spec.environment = ToolEnvironment();
  spec.cwd = run.cwd;
  spec.output = capture.get() >= 0 ? dos::ChildStdout::kDescriptor : dos::ChildStdout::kNull;
  spec.output_fd = capture.get();
  // A session of its own: no controlling terminal, so no tool can ask for a password or a yes
  // on the SysOp's console and wait there until its time limit.
  spec.leads = dos::ChildLeads::kOwnSession;
  spec.max_file_bytes = run.max_file_bytes;
  InstallEndingHandlers();
  std::optional<dos::ChildProcess> child;
  {
    EndingSignalsBlocked blocked;
    // The child has exec'd or failed, in its own group, when this returns.
    child.emplace(dos::ChildProcess::Start(spec));
    g_tool_group = child->Pid();
  }
  dos::ChildWait how;
  how.time_limit = ToolTimeout();
  how.watcher = run.watcher;
  how.watch_interval = kWatchInterval;
  const dos::ChildEnd end = child->Wait(how);
  g_tool_group = 0;

  switch (end.ending) {
    case dos::ChildEnding::kExited:
      result.ending = Ending::kExited;
      result.exit_code = end.exit_code;
      break;
    case dos::ChildEnding::kStopped:
      result.ending = Ending::kStopped;
      break;
    case dos::ChildEnding::kTimedOut:
      NoAnswerFrom(tool, Ending::kTimedOut);
    case dos::ChildEnding::kSignalled:
      NoAnswerFrom(tool, Ending::kSignalled, end.signal);
    case dos::ChildEnding::kNotStarted:
    case dos::ChildEnding::kLost:
      NoAnswerFrom(tool, Ending::kNotStarted);
  }
  if (capture.get() >= 0) result.output = ReadAllFrom(capture.get());
  return result;
}

[[noreturn]] void EndWithoutVerdict(const NoAnswer& why) {
  std::string reason = why.reason;
  if (reason.empty()) {
    const std::string tool = why.tool.empty() ? std::string("the tool") : why.tool;
    switch (why.ending) {
      case Ending::kTimedOut:
        reason = tool + " ran past its time limit of " +
                 std::to_string(ToolTimeout().count() / 1000) +
                 " s and was killed (raise KELVANE_TOOL_TIMEOUT if the board's uploads need it)";
        break;
      case Ending::kSignalled:
        reason = tool + " was killed by signal " + std::to_string(why.signal);
        break;
      case Ending::kExited:
        reason = tool + " ended with status " + std::to_string(why.exit_code) +
                 ", which does not say that the archive is damaged";
        break;
      default:
        reason = tool + " could not be started (is it installed and on the PATH?)";
        break;
    }
  }
  std::fprintf(stderr, "%s: no verdict, ending by SIGABRT\n", reason.c_str());
  Report(kReportNoVerdict, {reason});
  // One signal for every such end, never with a core file.
  prctl(PR_SET_DUMPABLE, 0);
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGABRT, &default_action, nullptr);
  sigset_t abort_only;
  sigemptyset(&abort_only);
  sigaddset(&abort_only, SIGABRT);
  sigprocmask(SIG_UNBLOCK, &abort_only, nullptr);
  raise(SIGABRT);
  for (;;) raise(SIGKILL);
}

std::string ExecReplacing(const std::vector<std::string>& argv) {
  if (argv.empty()) return "nothing to run";
  const std::optional<std::string> path = ResolveTool(argv[0], ToolSearchPath());
  if (!path) return "not found: " + argv[0];
  const std::vector<std::string> environment = ToolEnvironment();
  const std::vector<char*> args = Pointers(argv);
  const std::vector<char*> envp = Pointers(environment);
  execve(path->c_str(), args.data(), envp.data());
  return std::strerror(errno);
}

Placed PlaceAsNew(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return Placed::kPlaced;
  }
  if (errno == EEXIST) return Placed::kTaken;
  if (errno != EXDEV && errno != EINVAL && errno != ENOSYS) return Placed::kFailed;
  // Another file system: O_EXCL refuses any name that exists, a link included.
  Fd source(open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (source.get() < 0) return Placed::kFailed;
  const int created = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (created < 0) return errno == EEXIST ? Placed::kTaken : Placed::kFailed;
  bool ok = true;
  {
    Fd target(created);
    char buffer[65536];
    for (;;) {
      ssize_t n = read(source.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      for (ssize_t done = 0; ok && done < n;) {
        ssize_t written = write(target.get(), buffer + done, static_cast<std::size_t>(n - done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0)
          ok = false;
        else
          done += written;
      }
      if (!ok) break;
    }
  }
  if (!ok) {
    unlink(to.c_str());
    return Placed::kFailed;
  }
  unlink(from.c_str());
  return Placed::kPlaced;
}

TreeFiles RegularFilesIn(const std::string& dir) {
  TreeFiles found;
  found.whole = WalkTree(dir, [&found](std::string path, const struct stat& info) {
    if (S_ISREG(info.st_mode)) {
      found.files.push_back(TreeFile{std::move(path), static_cast<std::uint64_t>(info.st_size),
                                     static_cast<unsigned>(info.st_mode & 07777)});
    }
  });
  return found;
}

bool RemoveTree(const std::string& dir) {
  // An emptied directory, the usual case, goes at once.
  if (rmdir(dir.c_str()) == 0) return true;
  if (errno == ENOENT) return true;
  std::vector<std::pair<std::string, bool>> entries;  // path, is a directory
  const bool whole = WalkTree(dir, [&entries](std::string path, const struct stat& info) {
    entries.emplace_back(std::move(path), S_ISDIR(info.st_mode));
  });
  bool removed = whole;
  // Deepest first: every directory comes after what it holds.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    const int rc = entry->second ? rmdir(entry->first.c_str()) : unlink(entry->first.c_str());
    if (rc != 0 && errno != ENOENT) removed = false;
  }
  return rmdir(dir.c_str()) == 0 && removed;
}

std::optional<std::string> MakePrivateDir(const std::string& parent, const std::string& prefix) {
  std::string name = parent;
  if (name.empty() || name.back() != '/') name += '/';
  name += prefix + "XXXXXX";
  if (mkdtemp(name.data()) == nullptr) return std::nullopt;
  return name;
}

std::string TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] == '/' ? std::string(dir) : std::string("/tmp");
}

namespace {

// A LockedDir is made under this name, locked, and only then renamed to its final name, so
// that a sweep never sees one of ours that its owner has not locked yet.
constexpr char kUnfinishedPrefix[] = "kelvane-new-";
constexpr auto kUnfinishedAge = std::chrono::seconds(60);

}  // namespace

std::optional<LockedDir> LockedDir::Make() {
  const std::string root = TempRoot();
  std::optional<std::string> made = MakePrivateDir(root, kUnfinishedPrefix);
  if (!made) return std::nullopt;
  const int fd = open(made->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) close(fd);
    rmdir(made->c_str());
    return std::nullopt;
  }
  const std::string letters = made->substr(made->size() - 6);
  std::string final_path = root + (root.back() == '/' ? "" : "/") + kLockedDirPrefix + letters;
  if (renameat2(AT_FDCWD, made->c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) != 0) {
    close(fd);
    rmdir(made->c_str());
    return std::nullopt;
  }
  return LockedDir(std::move(final_path), fd);
}

LockedDir::LockedDir(LockedDir&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(other.lock_fd_) {
  other.path_.clear();
  other.lock_fd_ = -1;
}

LockedDir::~LockedDir() {
  // Removed while still locked, so that no sweep runs into it half gone.
  if (!path_.empty()) RemoveTree(path_);
  if (lock_fd_ >= 0) close(lock_fd_);
}

void SweepAbandonedDirs() {
  const std::string root = TempRoot();
  DIR* stream = opendir(root.c_str());
  if (stream == nullptr) return;
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = readdir(stream)) {
    const std::string_view name = entry->d_name;
    const bool locked_kind = name.rfind(kLockedDirPrefix, 0) == 0;
    const bool unfinished = name.rfind(kUnfinishedPrefix, 0) == 0;
    if (!locked_kind && !unfinished) continue;
    const std::string path = root + (root.back() == '/' ? "" : "/") + std::string(name);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    bool take = fstat(fd, &info) == 0 && info.st_uid == geteuid();
    if (take && unfinished) {
      take = now - std::chrono::system_clock::from_time_t(info.st_mtime) > kUnfinishedAge;
    }
    // Held only while it is removed: an owner alive holds it, so this fails at once.
    if (take && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      RemoveTree(path);
    }
    close(fd);
  }
  closedir(stream);
}

bool MakeSymlink(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

OddEntries OddEntriesIn(const std::string& dir) {
  OddEntries found;
  found.whole = WalkTree(dir, [&found](std::string path, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return;
    if (S_ISREG(info.st_mode)) {
      if (info.st_nlink > 1) found.entries.emplace_back(std::move(path), EntryKind::kLinkedFile);
      return;
    }
    found.entries.emplace_back(std::move(path),
                               S_ISLNK(info.st_mode) ? EntryKind::kSymlink : EntryKind::kSpecial);
  });
  return found;
}

void Report(std::string_view kind, std::initializer_list<std::string_view> fields) {
  const char* path = std::getenv("KELVANE_TOOL_REPORT");
  if (path == nullptr || *path == '\0') return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = ReportLine(kind, fields);
  // One write: O_APPEND keeps lines of stand-ins writing at once whole.
  [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
  close(fd);
}

}  // namespace kelvane::tools
