#pragma once
// Pascal's Halt: ends the process with an exit code from anywhere in a run.

namespace kelvane::scanner {

/// Thrown by EndProcess and caught only by the program entry, which lets the owners of the
/// port and the terminal release them before it returns the code.
struct ProcessEnd {
  int code;
  /// True for the restart after a virus, which leaves the port as it is.
  bool reboot = false;
};

/// Ends the run at once with `code` as the process's exit code.
[[noreturn]] inline void EndProcess(int code) {
  throw ProcessEnd{code};
}

/// Ends the run for the restart after a virus: the port is not released.
[[noreturn]] inline void EndProcessForReboot(int code) {
  throw ProcessEnd{code, true};
}

}  // namespace kelvane::scanner
