#include "platform/host/terminal_break.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include "platform/dos/termination.h"

namespace kelvane::host {
namespace {

// Process state by nature: a signal belongs to the process.
std::atomic<bool> g_watching{false};

// A hang-up asks to stop exactly as SIGTERM does (the running child's group goes too); it
// only sets a flag and kills, both safe in a handler.
extern "C" void OnHangUpBreak(int) {
  const int saved_errno = errno;
  dos::RequestTermination();
  errno = saved_errno;
}

sigset_t BreakSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

void WatchForBreak() {
  if (g_watching.exchange(true)) return;
  dos::InstallTerminationHandlers();
  struct sigaction current {};
  ::sigaction(SIGHUP, nullptr, &current);
  // nohup's choice stands: the program goes on without its terminal.
  if (current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnHangUpBreak;
  ::sigaction(SIGHUP, &action, nullptr);
}

bool BreakRequested() {
  return dos::TerminationRequested();
}

InputWait WaitForInput(int fd, int timeout_ms, BreakWatch watch) {
  timespec limit{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1'000'000L};
  pollfd p{fd, POLLIN, 0};
  if (watch == BreakWatch::kOff) {
    int ready;
    do {
      ready = ::poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return InputWait::kFailed;
    return ready == 0 ? InputWait::kTimedOut : InputWait::kReady;
  }
  const sigset_t held = BreakSignals();
  sigset_t during_wait;
  ::pthread_sigmask(SIG_BLOCK, &held, &during_wait);
  InputWait result;
  for (;;) {
    if (BreakRequested()) {
      result = InputWait::kBreak;
      break;
    }
    // ppoll lets the signals in for the wait only, atomically: a request that arrives after
    // the look above interrupts the wait instead of being missed.
    const int ready = ::ppoll(&p, 1, timeout_ms < 0 ? nullptr : &limit, &during_wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      result = InputWait::kFailed;
    } else {
      result = ready == 0 ? InputWait::kTimedOut : InputWait::kReady;
    }
    break;
  }
  ::pthread_sigmask(SIG_SETMASK, &during_wait, nullptr);
  return result;
}

}  // namespace kelvane::host
