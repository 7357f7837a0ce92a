#pragma once
// The process's answer to being asked to stop (SIGTERM, SIGINT, SIGQUIT) and to losing its
// session (SIGHUP): a request that the program checks at points of its choosing, never an end
// in the middle of a step. The child program running at that moment is ended with its whole
// process group, and EXEC starts no other.

#include <sys/types.h>

namespace kelvane::dos {

/// Installs the handlers, once per process (later calls do nothing): SIGTERM, SIGINT and
/// SIGQUIT request termination and kill the running child's process group (the child runs in
/// a group of its own, so a Ctrl-C at the console reaches only us, and means stop); a second
/// request ends the process at once, after the last-resort hook. SIGHUP and SIGPIPE
/// never end the process: a hang-up shows as the line's end of file or error, a closed pipe as
/// EPIPE. Signals the parent set to be ignored stay ignored.
void InstallTerminationHandlers();

/// Whether the handlers are installed.
bool TerminationHandlersInstalled();

/// Whether termination has been requested (by a signal or by RequestTermination).
bool TerminationRequested();

/// Requests termination as a signal would (kills the running child's group too).
void RequestTermination();

/// Forgets a request; for tests that drive several runs in one process.
void ClearTerminationRequest();

/// Something the handler may run before a second request ends the process, such as giving a
/// terminal its settings back. It runs inside a signal handler: async-signal-safe calls only.
using LastResortHook = void (*)();

/// Adds a hook (at most a few; later ones are dropped).
void AddLastResortHook(LastResortHook hook);

/// The process group of the child that EXEC is waiting for, or 0 for none. EXEC sets it; the
/// handler ends that group.
void SetRunningChildGroup(pid_t group);

}  // namespace kelvane::dos
