#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/dos/termination.h"

namespace kelvane::dos {
namespace {

// Process state by nature: a signal belongs to the process, so these live here, not in objects.
std::atomic<bool> g_installed{false};
std::atomic<int> g_requests{0};
std::atomic<pid_t> g_child_group{0};

constexpr int kMaxHooks = 4;
std::atomic<LastResortHook> g_hooks[kMaxHooks];

void KillChildGroup(int signal_number) {
  const pid_t group = g_child_group.load();
  if (group > 0) ::kill(-group, signal_number);
}

extern "C" void OnTerminationSignal(int signal_number) {
  const int saved_errno = errno;
  KillChildGroup(SIGKILL);
  if (g_requests.fetch_add(1) > 0) {
    // Asked twice: the program did not get to its next check; end as the signal would.
    for (std::atomic<LastResortHook>& hook : g_hooks) {
      if (LastResortHook run = hook.load()) run();
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  }
  errno = saved_errno;
}

extern "C" void OnHangUp(int) {}

void Install(int signal_number, void (*handler)(int)) {
  struct sigaction current {};
  ::sigaction(signal_number, nullptr, &current);
  if (current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = handler;
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void InstallTerminationHandlers() {
  if (g_installed.exchange(true)) return;
  for (int signal_number : {SIGTERM, SIGINT, SIGQUIT}) Install(signal_number, OnTerminationSignal);
  // A handler, not SIG_IGN: an ignored disposition would be inherited by every child.
  Install(SIGHUP, OnHangUp);
  struct sigaction ignore {};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

bool TerminationHandlersInstalled() {
  return g_installed.load();
}

bool TerminationRequested() {
  return g_requests.load() > 0;
}

void RequestTermination() {
  KillChildGroup(SIGKILL);
  g_requests.fetch_add(1);
}

void ClearTerminationRequest() {
  g_requests.store(0);
}

void AddLastResortHook(LastResortHook hook) {
  for (std::atomic<LastResortHook>& slot : g_hooks) {
    LastResortHook empty = nullptr;
    if (slot.compare_exchange_strong(empty, hook)) return;
  }
}

void SetRunningChildGroup(pid_t group) {
  g_child_group.store(group);
}

}  // namespace kelvane::dos
