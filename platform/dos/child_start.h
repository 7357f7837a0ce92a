#pragma once
// The start of a child process that is to exec a program at once.

#include <sys/types.h>

namespace kelvane::dos {

/// Runs `body(arg)` in a new process that shares this process's memory until it execs or
/// ends, as vfork does: no page tables are copied and the caller goes on only once the child
/// has exec'd or ended, so a start costs no more than the program's own. `body` runs on a
/// stack of its own with every signal blocked and must only make async-signal-safe calls,
/// write nothing but its own locals and the memory `arg` points to, and never return (exec or
/// _exit). Returns the child's pid, or -1 with errno set.
pid_t StartChildSharingMemory(void (*body)(void*), void* arg);

/// For `body`: every signal back to its default action and none blocked, so that nothing this
/// process ignores, handles or blocks reaches the program it execs.
void ResetSignalsForExec();

}  // namespace kelvane::dos
