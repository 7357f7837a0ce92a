#pragma once
// The end of every run that got past start-up, and the BIOS-level helpers it uses.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Removes the work directories, writes the closing lines, reboots after a virus and ends the
/// process with ScanExitCode. Never returns.
[[noreturn]] void EndOfRun(RunContext& run);
/// A verification step could not finish: marks the upload unverified, clears RunOk and says
/// why in the log and the error file ("cause" names the step and what went wrong). The run goes
/// on to its end, where it ends with kUnverifiedExitCode; the upload is left where it is.
void FailUnverified(RunContext& run, std::string_view cause);
/// Sets the text cursor's start and end scan lines.
void SetCursorShape(RunContext& run, std::uint8_t start_line, std::uint8_t end_line);
/// Hides the cursor (shape 14, 0).
void HideCursor(RunContext& run);
/// The ordinary underline cursor (shape 6, 7).
void NormalCursor(RunContext& run);
/// The restart after a virus: runs KELVANE_REBOOT_COMMAND when it is set, then ends the process
/// with exit code 24 without releasing the port.
[[noreturn]] void ColdReboot(RunContext& run);

}  // namespace kelvane::scanner
