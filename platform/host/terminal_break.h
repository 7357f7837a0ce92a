#pragma once
// An interactive program broken off by its user or its session: SIGINT, SIGTERM, SIGQUIT or
// SIGHUP become the process's request to stop (platform/dos/termination.h), and a wait for
// input sees that request at once instead of going on waiting for a key.

namespace kelvane::host {

/// Installs the termination handlers and makes SIGHUP a request to stop as well (the terminal
/// hung up, or the session asks its programs to leave), unless the parent set it to be
/// ignored. Once per process; later calls do nothing.
void WatchForBreak();

/// Whether stopping has been requested, by a signal or otherwise.
bool BreakRequested();

/// Whether a wait for input ends when stopping is requested.
enum class BreakWatch { kOff, kOn };

/// How a wait for input ended.
enum class InputWait {
  kReady,     ///< input (or its end, or an error) is there to be read
  kTimedOut,  ///< nothing came within the time
  kBreak,     ///< stopping was requested, before the call or while it waited
  kFailed,    ///< the descriptor cannot be waited on
};

/// Waits until `fd` has input, `timeout_ms` has passed (-1: no limit) or, with BreakWatch::kOn,
/// stopping is requested. The request is looked at with the signals held back and they are let
/// in only while the wait itself runs, so none can slip in between and leave the wait waiting.
/// With BreakWatch::kOff a signal never ends the wait early.
InputWait WaitForInput(int fd, int timeout_ms, BreakWatch watch);

}  // namespace kelvane::host
