// Host calls of the stand-ins: posix_spawn, waitpid, rlimits and private directories.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tools/process.h"

extern char** environ;

namespace kelvane::tools {
namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(50);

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

 private:
  int fd_;
};

// Puts the file-size limit in place for the next spawn and takes it back afterwards; the
// child inherits it, this process writes nothing large in between.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes) {
    if (bytes == 0 || getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    if (saved_.rlim_max != RLIM_INFINITY && limit.rlim_cur > saved_.rlim_max) {
      limit.rlim_cur = saved_.rlim_max;
    }
    active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    if (active_) setrlimit(RLIMIT_FSIZE, &saved_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  bool active_ = false;
};

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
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

}  // namespace

std::chrono::milliseconds ToolTimeout() {
  const char* text = std::getenv("KELVANE_TOOL_TIMEOUT");
  if (text != nullptr) {
    char* end = nullptr;
    long seconds = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && seconds > 0) return std::chrono::seconds(seconds);
  }
  return std::chrono::seconds(600);
}

ToolResult RunTool(const ToolRun& run) {
  ToolResult result;
  if (run.argv.empty()) return result;

  Fd capture(run.capture == Capture::kKeep ? memfd_create("kelvane-tool", MFD_CLOEXEC) : -1);
  if (run.capture == Capture::kKeep && capture.get() < 0) return result;

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
  if (capture.get() >= 0) {
    posix_spawn_file_actions_adddup2(setup.actions(), capture.get(), 1);
    posix_spawn_file_actions_adddup2(setup.actions(), capture.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(setup.actions(), 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(setup.actions(), 2, "/dev/null", O_WRONLY, 0);
  }
  if (!run.cwd.empty()) posix_spawn_file_actions_addchdir_np(setup.actions(), run.cwd.c_str());

  // A group of its own, so that a timeout also ends whatever the tool started.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  posix_spawnattr_setflags(setup.attr(),
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(setup.attr(), 0);
  posix_spawnattr_setsigmask(setup.attr(), &no_signals);
  posix_spawnattr_setsigdefault(setup.attr(), &all_signals);

  std::vector<char*> argv;
  argv.reserve(run.argv.size() + 1);
  for (const std::string& arg : run.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int spawn_error = 0;
  {
    FileSizeLimit limit(run.max_file_bytes);
    spawn_error = posix_spawnp(&pid, argv[0], setup.actions(), setup.attr(), argv.data(), environ);
  }
  if (spawn_error != 0) return result;

  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + ToolTimeout();
  auto next_watch = started + kWatchInterval;
  auto pause = std::chrono::milliseconds(1);
  int status = 0;
  Ending forced = Ending::kExited;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return result;
    const auto now = std::chrono::steady_clock::now();
    if (forced == Ending::kExited) {
      if (now >= deadline) {
        forced = Ending::kTimedOut;
      } else if (run.watcher && now >= next_watch) {
        next_watch = now + kWatchInterval;
        if (run.watcher()) forced = Ending::kStopped;
      }
      if (forced != Ending::kExited) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
      }
    }
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  // Whatever the tool left running in its group goes with it.
  kill(-pid, SIGKILL);

  if (forced != Ending::kExited) {
    result.ending = forced;
  } else if (WIFEXITED(status)) {
    result.ending = Ending::kExited;
    result.exit_code = WEXITSTATUS(status);
  } else {
    result.ending = Ending::kSignalled;
  }
  if (capture.get() >= 0) result.output = ReadAllFrom(capture.get());
  return result;
}

std::string ExecReplacing(const std::vector<std::string>& argv) {
  if (argv.empty()) return "nothing to run";
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  return std::strerror(errno);
}

std::optional<std::string> MakePrivateDir(const std::string& parent, const std::string& prefix) {
  std::string name = parent;
  if (name.empty() || name.back() != '/') name += '/';
  name += prefix + "XXXXXX";
  if (mkdtemp(name.data()) == nullptr) return std::nullopt;
  return name;
}

}  // namespace kelvane::tools
