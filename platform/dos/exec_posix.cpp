#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/dos/exec.h"

namespace kelvane::dos {
namespace {

// posix_spawn's attribute and file-action objects must be destroyed on every path.
class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// A DOS child starts with a fresh console state: whatever this process ignores or blocks
// (a shell starts background jobs with SIGINT ignored; the serial thread blocks signals)
// must not leak into it, or a Ctrl-C could never end it.
int PrepareSignals(SpawnAttributes& attr) {
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  if (int error = posix_spawnattr_setsigdefault(attr.get(), &all)) return error;
  if (int error = posix_spawnattr_setsigmask(attr.get(), &none)) return error;
  return posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

int PrepareStandardFiles(SpawnFileActions& actions, ChildOutput output) {
  if (int error =
          posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0)) {
    return error;
  }
  if (output == ChildOutput::kInherited) return 0;
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (int error = posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", O_WRONLY, 0)) {
      return error;
    }
  }
  return 0;
}

// While a child runs, a Ctrl-C at the console belongs to the child, as under DOS: like
// system(3), this process ignores SIGINT and SIGQUIT until the child has ended, so that it
// lives on to report the child's end instead of dying with it. SIGCHLD goes to its default
// meanwhile: ignored (a disposition that survives exec, so a parent may hand it to us) the
// kernel would reap the child itself and its exit status would be lost.
class SignalsWhileWaiting {
 public:
  SignalsWhileWaiting() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    sigaction(SIGINT, &action, &saved_int_);
    sigaction(SIGQUIT, &action, &saved_quit_);
    action.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &action, &saved_chld_);
  }
  ~SignalsWhileWaiting() {
    sigaction(SIGINT, &saved_int_, nullptr);
    sigaction(SIGQUIT, &saved_quit_, nullptr);
    sigaction(SIGCHLD, &saved_chld_, nullptr);
  }
  SignalsWhileWaiting(const SignalsWhileWaiting&) = delete;
  SignalsWhileWaiting& operator=(const SignalsWhileWaiting&) = delete;

 private:
  struct sigaction saved_int_ {};
  struct sigaction saved_quit_ {};
  struct sigaction saved_chld_ {};
};

ExecResult StartError(int errno_value) {
  return ExecResult{DosErrorFromErrno(errno_value), 0, 0};
}

}  // namespace

std::vector<std::string> CommandTailArguments(std::string_view command_tail) {
  const std::string_view tail = command_tail.substr(0, kMaxCommandTail);
  std::vector<std::string> arguments;
  std::size_t pos = 0;
  while (pos < tail.size()) {
    const std::size_t start = tail.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    std::size_t end = tail.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = tail.size();
    arguments.emplace_back(tail.substr(start, end - start));
    pos = end;
  }
  return arguments;
}

ExecResult Exec(const std::string& host_program, std::string_view command_tail, ChildOutput output,
                const Environment& env) {
  std::vector<std::string> arguments = CommandTailArguments(command_tail);
  arguments.insert(arguments.begin(), host_program);
  return ExecArguments(host_program, std::move(arguments), output, env);
}

ExecResult ExecArguments(const std::string& host_program, std::vector<std::string> arguments,
                         ChildOutput output, const Environment& env) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::vector<std::string> entries = env.Envp();
  std::vector<char*> envp;
  envp.reserve(entries.size() + 1);
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  SpawnAttributes attr;
  SpawnFileActions actions;
  if (!attr.ok() || !actions.ok()) return StartError(ENOMEM);
  if (int error = PrepareSignals(attr)) return StartError(error);
  if (int error = PrepareStandardFiles(actions, output)) return StartError(error);

  // glibc's posix_spawn reports a failed execve (missing file, no permission, a directory,
  // an unknown format) as its own result, so a start error never looks like an exit code.
  const SignalsWhileWaiting signals_while_waiting;
  pid_t pid = 0;
  if (int error = posix_spawn(&pid, host_program.c_str(), actions.get(), attr.get(), argv.data(),
                              envp.data())) {
    return StartError(error);
  }

  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Cannot happen with SIGCHLD at its default; should it anyway, an end we could not learn
  // must not pass for a success.
  if (waited < 0) return ExecResult{kOk, 2, 0};

  if (WIFEXITED(status)) {
    return ExecResult{kOk, 0, static_cast<std::uint8_t>(WEXITSTATUS(status) & 0xFF)};
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) return ExecResult{kOk, 1, 0};
  return ExecResult{kOk, 2, 0};
}

}  // namespace kelvane::dos
