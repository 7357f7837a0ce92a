#pragma once
// The start of a child process that is to exec a program at once.

#include <sched.h>
#include <sys/types.h>

namespace kelvane::dos {

/// Where the child of StartChildSharingMemory runs until its exec.
enum class ChildCpu {
  kAny,   ///< where the scheduler puts it
  kOurs,  ///< on the CPU we run on, then on all of ours again: `body` ends with BeforeExec,
          ///< the caller calls SettleChildCpus while the child runs
};

/// Runs `body(arg)` in a new process that shares this process's memory until it execs or
/// ends, as vfork does: no page tables are copied and the caller goes on only once the child
/// has exec'd or ended, so a start costs no more than the program's own. `body` runs on a
/// stack of its own with every signal blocked and must only make async-signal-safe calls,
/// write nothing but its own locals and the memory `arg` points to, and never return (exec or
/// _exit). Returns the child's pid, or -1 with errno set. With ChildCpu::kOurs only one
/// thread of the process may start children.
pid_t StartChildSharingMemory(void (*body)(void*), void* arg, ChildCpu cpu = ChildCpu::kAny);

/// For a child started with ChildCpu::kOurs, while it still runs a few milliseconds after its
/// start: our CPUs for whatever it had begun to start while it got them back (such a fork
/// copies the one CPU and shows only once done). Does nothing for any other child.
void SettleChildCpus(pid_t child);

/// Gives `cpus` to every thread of `process`, and of the processes it has started and so on,
/// whose affinity is exactly `pinned`; a task that has chosen other CPUs keeps them.
void GiveCpusBack(pid_t process, const cpu_set_t& pinned, const cpu_set_t& cpus);

/// For `body`, as its last step before execve (async-signal-safe): with ChildCpu::kOurs the
/// thread waiting for the exec gets its CPUs back, so that it runs at once when woken.
void BeforeExec();

/// For `body`: every signal back to its default action and none blocked, so that nothing this
/// process ignores, handles or blocks reaches the program it execs.
void ResetSignalsForExec();

}  // namespace kelvane::dos
