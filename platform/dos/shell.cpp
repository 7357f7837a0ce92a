#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos/shell.h"

namespace kelvane::dos {
namespace {

// posix_spawn's attribute and file-action objects must be destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The shell starts with every signal at its default and none blocked, whatever this process
  // (or its serial thread) ignores or blocks, and with stdin on /dev/null.
  int Prepare(ChildOutput output) {
    if (!attr_ok_ || !actions_ok_) return ENOMEM;
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    if (int error = posix_spawnattr_setsigdefault(&attr_, &all)) return error;
    if (int error = posix_spawnattr_setsigmask(&attr_, &none)) return error;
    if (int error =
            posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)) {
      return error;
    }
    if (int error =
            posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0)) {
      return error;
    }
    if (output == ChildOutput::kInherited) return 0;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
      if (int error = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY, 0)) {
        return error;
      }
    }
    return 0;
  }

  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

// SIGCHLD at its default while we wait: ignored, the kernel would reap the shell itself and
// its exit status would be lost.
class DefaultChildSignal {
 public:
  DefaultChildSignal() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &action, &saved_);
  }
  ~DefaultChildSignal() { sigaction(SIGCHLD, &saved_, nullptr); }
  DefaultChildSignal(const DefaultChildSignal&) = delete;
  DefaultChildSignal& operator=(const DefaultChildSignal&) = delete;

 private:
  struct sigaction saved_ {};
};

}  // namespace

ExecResult RunShellCommand(std::string_view command, ChildOutput output, const Environment& env) {
  if (command.find('\0') != std::string_view::npos) {
    return ExecResult{DosErrorFromErrno(E2BIG), 0, 0};
  }
  std::string shell = "/bin/sh";
  std::string name = "sh";
  std::string flag = "-c";
  std::string text(command);
  std::vector<char*> argv = {name.data(), flag.data(), text.data(), nullptr};

  std::vector<std::string> entries = env.Envp();
  std::vector<char*> envp;
  envp.reserve(entries.size() + 1);
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  SpawnSetup setup;
  if (int error = setup.Prepare(output)) return ExecResult{DosErrorFromErrno(error), 0, 0};

  const DefaultChildSignal child_signal;
  pid_t pid = 0;
  if (int error = posix_spawn(&pid, shell.c_str(), setup.actions(), setup.attr(), argv.data(),
                              envp.data())) {
    return ExecResult{DosErrorFromErrno(error), 0, 0};
  }
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return ExecResult{kOk, 2, 0};
  if (WIFEXITED(status)) {
    return ExecResult{kOk, 0, static_cast<std::uint8_t>(WEXITSTATUS(status) & 0xFF)};
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) return ExecResult{kOk, 1, 0};
  return ExecResult{kOk, 2, 0};
}

}  // namespace kelvane::dos
