#include "platform/host/terminal_restore.h"

#include <atomic>
#include <csignal>

#include <unistd.h>

namespace kelvane::host {
namespace {

// What a signal handler may read: fixed slots written before they are marked in use. This is
// process state by nature (a signal belongs to the process), hence kept here, not in objects.
struct Slot {
  std::atomic<bool> used{false};
  int fd = -1;
  termios settings{};
};

constexpr int kSlots = 4;
constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

Slot g_slots[kSlots];
std::atomic<bool> g_handlers_installed{false};

extern "C" void RestoreTerminalsAndEnd(int signal_number) {
  for (Slot& slot : g_slots) {
    if (slot.used.load()) ::tcsetattr(slot.fd, TCSANOW, &slot.settings);
  }
  // End the process as the signal would have without us.
  std::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void InstallHandlers() {
  if (g_handlers_installed.exchange(true)) return;
  for (int signal_number : kSignals) {
    struct sigaction current {};
    ::sigaction(signal_number, nullptr, &current);
    // A signal the parent chose to ignore stays ignored (a batch file running us in the
    // background, say).
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = RestoreTerminalsAndEnd;
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

int RememberTerminal(int fd, const termios& settings) {
  InstallHandlers();
  for (int i = 0; i < kSlots; ++i) {
    if (g_slots[i].used.load()) continue;
    g_slots[i].fd = fd;
    g_slots[i].settings = settings;
    g_slots[i].used.store(true);
    return i;
  }
  return -1;
}

void ForgetTerminal(int slot) {
  if (slot >= 0 && slot < kSlots) g_slots[slot].used.store(false);
}

}  // namespace kelvane::host
