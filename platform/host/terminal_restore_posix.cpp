#include "platform/host/terminal_restore.h"

#include <atomic>

#include <unistd.h>

#include "platform/dos/termination.h"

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

Slot g_slots[kSlots];
std::atomic<bool> g_hook_added{false};

// Runs only when the process is ended by a second termination signal, before it got to its
// own end: every recorded terminal gets its settings back and its cursor shown.
extern "C" void RestoreTerminals() {
  static constexpr char kShowCursor[] = "\x1b[0m\x1b[0 q\x1b[?25h";
  for (Slot& slot : g_slots) {
    if (!slot.used.load()) continue;
    ::tcsetattr(slot.fd, TCSANOW, &slot.settings);
    const ssize_t ignored = ::write(slot.fd, kShowCursor, sizeof kShowCursor - 1);
    (void)ignored;
  }
}

void InstallHandlers() {
  dos::InstallTerminationHandlers();
  if (!g_hook_added.exchange(true)) dos::AddLastResortHook(RestoreTerminals);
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
