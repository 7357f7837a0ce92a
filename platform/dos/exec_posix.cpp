#include <signal.h>

#include <chrono>
#include <cstdint>
#include <utility>

#include "platform/dos/child_process.h"
#include "platform/dos/exec.h"
#include "platform/dos/termination.h"

namespace kelvane::dos {
namespace {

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

ExecResult FromChildEnd(const ChildEnd& end) {
  switch (end.ending) {
    case ChildEnding::kNotStarted:
      return StartError(end.start_errno);
    case ChildEnding::kExited:
      return ExecResult{kOk, 0, static_cast<std::uint8_t>(end.exit_code & 0xFF)};
    case ChildEnding::kSignalled:
      return end.signal == SIGINT ? ExecResult{kOk, 1, 0} : kAbnormalEnd;
    case ChildEnding::kTimedOut:
    case ChildEnding::kStopped:
    case ChildEnding::kLost:
      break;
  }
  // Out of time, or an end we could not learn: never to pass for a success.
  return kAbnormalEnd;
}

}  // namespace

std::optional<std::vector<std::string>> CommandTailArguments(std::string_view command_tail) {
  if (command_tail.size() > kMaxCommandTail) return std::nullopt;
  const std::string_view tail = command_tail;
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
  std::optional<std::vector<std::string>> arguments = CommandTailArguments(command_tail);
  if (!arguments) {
    ExecResult refused;
    refused.dos_error = kNotEnoughMemory;
    return refused;
  }
  arguments->insert(arguments->begin(), host_program);
  return ExecArguments(host_program, std::move(*arguments), output, env, options);
}

ExecResult ExecArguments(const std::string& host_program, std::vector<std::string> arguments,
                         ChildOutput output, const Environment& env, const ExecOptions& options) {
  // A run that is being ended starts nothing more; what it would have started did not finish.
  if (TerminationRequested()) return kAbnormalEnd;

  ChildSpec spec;
  spec.program = host_program;
  spec.arguments = std::move(arguments);
  spec.environment = env.Envp();
  spec.input = options.input == ChildInput::kTerminal ? ChildStdin::kTerminal : ChildStdin::kNull;
  spec.output = output == ChildOutput::kMuted ? ChildStdout::kNull : ChildStdout::kInherited;
  spec.leads = ChildLeads::kOwnGroup;

  const SignalsWhileWaiting signals_while_waiting;
  // The child has exec'd or failed when this returns; its group and terminal are set by then.
  ChildProcess child = ChildProcess::Start(spec);
  if (!child.Started()) return FromChildEnd(child.Wait());
  const RunningChild running(child.Pid());
  // A request that came just before the child was registered would miss it.
  if (TerminationRequested()) child.KillGroup();
  ChildWait how;
  how.time_limit = std::chrono::seconds(options.time_limit_s);
  return FromChildEnd(child.Wait(how));
}

}  // namespace kelvane::dos
