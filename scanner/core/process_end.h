#pragma once
// The scanner's process end: the program's one (platform/dos/process_end.h) with the restart
// after a virus added, which must leave the port as it is.

#include "platform/dos/process_end.h"

namespace kelvane::scanner {

/// The scanner's end of the process; an entry that catches dos::ProcessEnd catches it too.
struct ProcessEnd : dos::ProcessEnd {
  /// True for the restart after a virus, which leaves the port as it is.
  bool reboot = false;
};

/// Ends the run at once with `code` as the process's exit code.
[[noreturn]] inline void EndProcess(int code) {
  throw ProcessEnd{{code}};
}

/// Ends the run for the restart after a virus: the port is not released.
[[noreturn]] inline void EndProcessForReboot(int code) {
  throw ProcessEnd{{code}, true};
}

}  // namespace kelvane::scanner
