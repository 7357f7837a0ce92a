#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

#include "platform/dos/child_start.h"
#include "platform/dos/exec.h"
#include "platform/dos/termination.h"

namespace kelvane::dos {
namespace {

// How often a waiting EXEC looks at its child and its clock on a kernel without pidfds.
constexpr long kPollNs = 10'000'000;

// While a child runs, a Ctrl-C at the console belongs to the child, as under DOS: like
// system(3), this process ignores SIGINT and SIGQUIT until the child has ended, so that it
// lives on to report the child's end instead of dying with it (with the termination handlers
// installed, they stay: a signal is then a request to stop, which ends the child). SIGCHLD goes to
// its default meanwhile: ignored (a disposition that survives exec, so a parent may hand it to us)
// the kernel would reap the child itself and its exit status would be lost.
class SignalsWhileWaiting {
 public:
  SignalsWhileWaiting() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    keep_handlers_ = TerminationHandlersInstalled();
    if (!keep_handlers_) {
      action.sa_handler = SIG_IGN;
      sigaction(SIGINT, &action, &saved_int_);
      sigaction(SIGQUIT, &action, &saved_quit_);
    }
    action.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &action, &saved_chld_);
  }
  ~SignalsWhileWaiting() {
    if (!keep_handlers_) {
      sigaction(SIGINT, &saved_int_, nullptr);
      sigaction(SIGQUIT, &saved_quit_, nullptr);
    }
    sigaction(SIGCHLD, &saved_chld_, nullptr);
  }
  SignalsWhileWaiting(const SignalsWhileWaiting&) = delete;
  SignalsWhileWaiting& operator=(const SignalsWhileWaiting&) = delete;

 private:
  bool keep_handlers_ = false;
  struct sigaction saved_int_ {};
  struct sigaction saved_quit_ {};
  struct sigaction saved_chld_ {};
};

// The handler must know the running child's group for exactly as long as it may exist.
class RunningChild {
 public:
  explicit RunningChild(pid_t group) { SetRunningChildGroup(group); }
  ~RunningChild() { SetRunningChildGroup(0); }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
};

ExecResult StartError(int errno_value) {
  return ExecResult{DosErrorFromErrno(errno_value), 0, 0};
}

constexpr ExecResult kAbnormalEnd{kOk, 2, 0};

std::uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}

// What the child needs, made before it starts: it may not allocate.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  ChildOutput output;
  bool take_terminal;
  pid_t parent;
  /// Set by the child, as an errno value, when it fails before its exec. The child shares our
  /// memory until then and we go on only once it has exec'd or ended, so this needs no pipe.
  int start_error;
};

// The child shares our memory until it execs and this process may have other threads, so it
// may only make async-signal-safe calls: no allocation, no locks, no stdio. Every failure is
// reported in `start_error`, and the child ends.
[[noreturn]] void BecomeChild(void* plan_pointer) {
  ChildPlan& plan = *static_cast<ChildPlan*>(plan_pointer);
  const auto fail = [&plan](int error_number) {
    plan.start_error = error_number != 0 ? error_number : EIO;
    _exit(127);
  };
  setpgid(0, 0);
  // Every signal is blocked here until the reset below, SIGTTOU too: a group that is not the
  // terminal's foreground may take it only so.
  if (plan.take_terminal) tcsetpgrp(STDIN_FILENO, getpid());
  // Should we die, however, the child goes with us; and we may have died already.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (getppid() != plan.parent) _exit(127);

  // A DOS child starts with a fresh console state: whatever this process ignores, handles or
  // blocks (a shell starts background jobs with SIGINT ignored; the serial thread blocks
  // signals) must not leak into it, or a Ctrl-C could never end it.
  ResetSignalsForExec();

  // Only a child that has the terminal reads it; any other must never wait for keys.
  if (!plan.take_terminal) {
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0 || dup2(null_in, STDIN_FILENO) < 0) fail(errno);
  }
  if (plan.output == ChildOutput::kMuted) {
    const int null_out = open("/dev/null", O_WRONLY);
    if (null_out < 0 || dup2(null_out, STDOUT_FILENO) < 0 || dup2(null_out, STDERR_FILENO) < 0) {
      fail(errno);
    }
  }
  BeforeExec();
  execve(plan.program, plan.argv, plan.envp);
  fail(errno);
  _exit(127);
}

// A fork the child made while it got our CPUs back (StartChildSharingMemory) shows only once
// done; this long after the start it is.
constexpr std::uint64_t kSettleAfterNs = 10'000'000;

// Waits for the child to end, at most until `deadline_ns` (0: no limit); the group is killed
// at the limit. The child is left unreaped (a zombie keeps its group's number from being
// reused), so the group can be killed safely afterwards. A pidfd tells of the end the moment
// it happens; only a kernel without pidfds (before 5.3) is looked at every kPollNs.
bool AwaitEnd(pid_t pid, std::uint64_t deadline_ns) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool in_time = true;
  std::uint64_t settle_ns = MonotonicNs() + kSettleAfterNs;  // 0 once settled
  for (;;) {
    siginfo_t info{};
    const int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG);
    if ((rc == 0 && info.si_pid == pid) || (rc < 0 && errno != EINTR)) break;
    const std::uint64_t now_ns = MonotonicNs();
    if (settle_ns != 0 && now_ns >= settle_ns) {
      SettleChildCpus(pid);
      settle_ns = 0;
    }
    if (in_time && deadline_ns != 0 && now_ns >= deadline_ns) {
      kill(-pid, SIGKILL);
      in_time = false;
    }
    if (pidfd < 0) {
      const timespec pause{0, kPollNs};
      nanosleep(&pause, nullptr);
      continue;
    }
    std::uint64_t wake_ns = in_time ? deadline_ns : 0;
    if (settle_ns != 0 && (wake_ns == 0 || settle_ns < wake_ns)) wake_ns = settle_ns;
    int timeout_ms = -1;
    if (wake_ns != 0) {
      // Rounded up, so that the wake-up is never before the limit.
      const std::uint64_t left_ms = (wake_ns - now_ns + 999'999) / 1'000'000;
      timeout_ms = static_cast<int>(left_ms < INT_MAX ? left_ms : INT_MAX);
    }
    // A signal (a termination request that killed the group) cuts this short: EINTR.
    pollfd watched{pidfd, POLLIN, 0};
    poll(&watched, 1, timeout_ms);
  }
  if (pidfd >= 0) close(pidfd);
  return in_time;
}

// Hands the terminal on stdin to the foreground group `group`; SIGTTOU is blocked meanwhile,
// since a process that is not (or no longer) in the foreground may not do it otherwise.
void GiveTerminalTo(pid_t group) {
  sigset_t ttou;
  sigset_t saved;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &saved);
  tcsetpgrp(STDIN_FILENO, group);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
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
                const Environment& env, const ExecOptions& options) {
  std::vector<std::string> arguments = CommandTailArguments(command_tail);
  arguments.insert(arguments.begin(), host_program);
  return ExecArguments(host_program, std::move(arguments), output, env, options);
}

ExecResult ExecArguments(const std::string& host_program, std::vector<std::string> arguments,
                         ChildOutput output, const Environment& env, const ExecOptions& options) {
  // A run that is being ended starts nothing more; what it would have started did not finish.
  if (TerminationRequested()) return kAbnormalEnd;

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  std::vector<std::string> entries = env.Envp();
  std::vector<char*> envp;
  envp.reserve(entries.size() + 1);
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Only a terminal this process has in the foreground is handed on.
  const bool take_terminal = options.input == ChildInput::kTerminal && isatty(STDIN_FILENO) &&
                             tcgetpgrp(STDIN_FILENO) == getpgrp();
  const SignalsWhileWaiting signals_while_waiting;
  ChildPlan plan{
      host_program.c_str(), argv.data(), envp.data(), output, take_terminal, getpid(), 0};
  // The child has exec'd or ended when this returns; its group and terminal are set by then.
  const pid_t pid = StartChildSharingMemory(BecomeChild, &plan, ChildCpu::kOurs);
  if (pid < 0) return StartError(errno);
  const RunningChild running(pid);
  // A request that came just before the child was registered would miss it.
  if (TerminationRequested()) kill(-pid, SIGKILL);

  const std::uint64_t deadline_ns =
      options.time_limit_s == 0
          ? 0
          : MonotonicNs() + static_cast<std::uint64_t>(options.time_limit_s) * 1'000'000'000u;
  const bool in_time = AwaitEnd(pid, deadline_ns);
  // Whatever the child left running in its group goes with it.
  kill(-pid, SIGKILL);

  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (take_terminal) GiveTerminalTo(getpgrp());

  if (plan.start_error != 0) return StartError(plan.start_error);
  // Cannot happen with SIGCHLD at its default; should it anyway, an end we could not learn
  // must not pass for a success.
  if (waited < 0 || !in_time) return kAbnormalEnd;
  if (WIFEXITED(status)) {
    return ExecResult{kOk, 0, static_cast<std::uint8_t>(WEXITSTATUS(status) & 0xFF)};
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) return ExecResult{kOk, 1, 0};
  return kAbnormalEnd;
}

}  // namespace kelvane::dos
