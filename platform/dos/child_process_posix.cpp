#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <mutex>
#include <thread>

#include "platform/dos/child_process.h"

namespace kelvane::dos {
namespace {

using Clock = std::chrono::steady_clock;

// The child runs a few system calls and execve; the sanitizers' runtime wants room to spare.
constexpr std::size_t kChildStackBytes = 256 * 1024;

// What the child needs, made before it starts: it may not allocate.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // nullptr: ours
  ChildStdout output;
  int output_fd;
  ChildLeads leads;
  bool take_terminal;
  std::uint64_t max_file_bytes;
  pid_t parent;
  /// Set by the child, as an errno value, when it fails before its exec. The child shares our
  /// memory until then and we go on only once it has exec'd or ended, so this needs no pipe.
  int start_error;
};

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Every signal back to its default action and none blocked, so that nothing this process
// ignores, handles or blocks (a shell starts background jobs with SIGINT ignored; a thread may
// block signals) reaches the program: a Ctrl-C or a kill must be able to end it.
void ResetSignalsForExec() {
  struct sigaction defaults {};
  sigemptyset(&defaults.sa_mask);
  defaults.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) {
      sigaction(signal_number, &defaults, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The child shares our memory until it execs and this process may have other threads, so it
// may only make async-signal-safe calls: no allocation, no locks, no stdio. Every failure is
// reported in `start_error`, and the child ends.
[[noreturn]] void BecomeChild(ChildPlan& plan) {
  const auto fail = [&plan]() {
    plan.start_error = errno != 0 ? errno : EIO;
    _exit(127);
  };
  if (plan.leads == ChildLeads::kOwnSession ? setsid() < 0 : setpgid(0, 0) != 0) fail();
  // Every signal is blocked here until the reset below, SIGTTOU too: a group that is not the
  // terminal's foreground may take it only so.
  if (plan.take_terminal) tcsetpgrp(STDIN_FILENO, getpid());
  // Should we die, however (killed outright too), the child goes with us; and we may have died
  // already.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
  if (getppid() != plan.parent) _exit(127);
  ResetSignalsForExec();

  if (!plan.take_terminal) {
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0 || dup2(null_in, STDIN_FILENO) < 0) fail();
  }
  if (plan.output != ChildStdout::kInherited) {
    const int out =
        plan.output == ChildStdout::kDescriptor ? plan.output_fd : open("/dev/null", O_WRONLY);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) fail();
  }
  if (plan.cwd != nullptr && chdir(plan.cwd) != 0) fail();
  if (plan.max_file_bytes != 0) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
      limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || plan.max_file_bytes < limit.rlim_max
                           ? plan.max_file_bytes
                           : limit.rlim_max;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) fail();
    }
  }
  execve(plan.program, plan.argv, plan.envp);
  fail();
  _exit(127);
}

int RunChild(void* plan) {
  BecomeChild(*static_cast<ChildPlan*>(plan));
}

// The stack every child runs on until its exec, mapped once for the process's lifetime: a
// start that mapped and unmapped one of its own would, at the unmap, make the kernel flush
// every CPU the child had run on while it shared our memory, and wait for them. The lock keeps
// it to one child at a time; each holds it only until its exec.
struct ChildStack {
  std::mutex lock;
  void* base = nullptr;
};

ChildStack& TheChildStack() {
  static ChildStack stack;
  return stack;
}

// Starts `plan` as vfork does: no page tables are copied, and this returns once the child has
// exec'd or ended. Returns the pid and, where the kernel can, a pidfd in `pidfd`; -1 with errno.
pid_t StartSharingMemory(ChildPlan& plan, int& pidfd) {
  ChildStack& stack = TheChildStack();
  const std::lock_guard<std::mutex> hold(stack.lock);
  if (stack.base == nullptr) {
    void* base = mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return -1;
    stack.base = base;
  }
  // A handler of ours must never run in the child, where it would act on our memory: the
  // child starts with everything blocked and unblocks only after it has reset the actions.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  // The stack grows down: the child starts at its top.
  char* const top = static_cast<char*>(stack.base) + kChildStackBytes;
  constexpr int kFlags = CLONE_VM | CLONE_VFORK | SIGCHLD;
  pidfd = -1;
  pid_t pid = clone(RunChild, top, kFlags | CLONE_PIDFD, &plan, &pidfd);
  // A kernel before 5.2 knows no CLONE_PIDFD and refuses the whole call.
  if (pid < 0 && errno == EINVAL) {
    pidfd = -1;
    pid = clone(RunChild, top, kFlags, &plan);
  }
  const int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = clone_error;
  return pid;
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

void Reap(pid_t pid, int& status, pid_t& waited) {
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
}

}  // namespace

ChildProcess ChildProcess::Start(const ChildSpec& spec) {
  const std::vector<char*> argv = Pointers(spec.arguments);
  const std::vector<char*> envp = Pointers(spec.environment);
  // Only a terminal this process has in the foreground is handed on.
  const bool take_terminal = spec.input == ChildStdin::kTerminal &&
                             spec.leads == ChildLeads::kOwnGroup && isatty(STDIN_FILENO) &&
                             tcgetpgrp(STDIN_FILENO) == getpgrp();
  ChildPlan plan{spec.program.c_str(),
                 argv.data(),
                 envp.data(),
                 spec.cwd.empty() ? nullptr : spec.cwd.c_str(),
                 spec.output,
                 spec.output_fd,
                 spec.leads,
                 take_terminal,
                 spec.max_file_bytes,
                 getpid(),
                 0};
  int pidfd = -1;
  const pid_t pid = StartSharingMemory(plan, pidfd);
  if (pid < 0) return ChildProcess(0, -1, false, errno != 0 ? errno : EAGAIN);
  if (plan.start_error != 0) {
    int status = 0;
    pid_t waited = 0;
    Reap(pid, status, waited);
    if (pidfd >= 0) close(pidfd);
    if (take_terminal) GiveTerminalTo(getpgrp());
    return ChildProcess(0, -1, false, plan.start_error);
  }
  if (pidfd < 0) pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return ChildProcess(pid, pidfd, take_terminal, 0);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      pidfd_(other.pidfd_),
      has_terminal_(other.has_terminal_),
      start_errno_(other.start_errno_),
      reaped_(other.reaped_) {
  other.pid_ = 0;
  other.pidfd_ = -1;
  other.has_terminal_ = false;
  other.reaped_ = true;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    KillGroup();
    int status = 0;
    pid_t waited = 0;
    Reap(pid_, status, waited);
    if (has_terminal_) GiveTerminalTo(getpgrp());
  }
  if (pidfd_ >= 0) close(pidfd_);
}

void ChildProcess::KillGroup() const {
  if (pid_ > 0 && !reaped_) kill(-pid_, SIGKILL);
}

ChildEnd ChildProcess::Wait(const ChildWait& how) {
  if (pid_ <= 0) {
    return start_errno_ != 0 ? ChildEnd{ChildEnding::kNotStarted, 0, 0, start_errno_}
                             : ChildEnd{ChildEnding::kLost, 0, 0, 0};
  }
  if (reaped_) return ChildEnd{ChildEnding::kLost, 0, 0, 0};

  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline =
      how.time_limit.count() > 0 ? started + how.time_limit : Clock::time_point::max();
  Clock::time_point next_watch = started + how.watch_interval;
  // kExited while nobody has ended the child; else the reason we killed it.
  ChildEnding forced = ChildEnding::kExited;
  bool lost = false;
  auto nap = std::chrono::milliseconds(1);
  // The child is left unreaped until its group has been killed: a zombie keeps the group's
  // number from going to another process meanwhile.
  for (;;) {
    siginfo_t info{};
    const int rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | WNOHANG);
    if (rc == 0 && info.si_pid == pid_) break;
    if (rc < 0 && errno != EINTR) {
      lost = true;
      break;
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point wake_at = Clock::time_point::max();
    if (forced == ChildEnding::kExited) {
      if (now >= deadline) {
        forced = ChildEnding::kTimedOut;
      } else if (how.watcher && now >= next_watch) {
        next_watch = now + how.watch_interval;
        if (how.watcher()) forced = ChildEnding::kStopped;
      }
      if (forced != ChildEnding::kExited) {
        KillGroup();
      } else {
        wake_at = how.watcher ? std::min(deadline, next_watch) : deadline;
      }
    }
    // A killed child is only waited for: its end is near, and the pidfd tells of it the moment
    // it comes. Only a kernel without pidfds (before 5.3) gets short sleeps instead.
    if (pidfd_ < 0) {
      const Clock::duration most = wake_at == Clock::time_point::max()
                                       ? Clock::duration(nap)
                                       : std::min<Clock::duration>(wake_at - now, nap);
      std::this_thread::sleep_for(most);
      if (nap < std::chrono::milliseconds(16)) nap *= 2;
      continue;
    }
    int timeout_ms = -1;
    if (wake_at != Clock::time_point::max()) {
      // Rounded up, so that the wake-up is never before the moment asked for.
      const auto ms =
          std::chrono::ceil<std::chrono::milliseconds>(std::max(wake_at - now, Clock::duration{}))
              .count();
      timeout_ms = static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
    }
    // A signal cuts this short (EINTR); the loop looks again.
    pollfd watched{pidfd_, POLLIN, 0};
    poll(&watched, 1, timeout_ms);
  }
  // Whatever the child left running in its group goes with it.
  KillGroup();
  int status = 0;
  pid_t waited = 0;
  Reap(pid_, status, waited);
  reaped_ = true;
  if (has_terminal_) GiveTerminalTo(getpgrp());
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;

  if (forced != ChildEnding::kExited) return ChildEnd{forced, 0, 0, 0};
  if (lost || waited < 0) return ChildEnd{ChildEnding::kLost, 0, 0, 0};
  if (WIFEXITED(status)) return ChildEnd{ChildEnding::kExited, WEXITSTATUS(status), 0, 0};
  if (WIFSIGNALED(status)) return ChildEnd{ChildEnding::kSignalled, 0, WTERMSIG(status), 0};
  return ChildEnd{ChildEnding::kLost, 0, 0, 0};
}

}  // namespace kelvane::dos
