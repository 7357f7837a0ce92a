#pragma once
// Finding and starting the external DOS programs and judging their return status.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/exec.h"
#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The longest program path a search hands back (DOS's PathStr).
inline constexpr std::size_t kMaxProgramPath = 79;

/// MuteConsoleOutput .. RestoreConsoleOutput as one object: console output of a child started
/// while it lives is dropped, so the status screen is neither scrolled nor overwritten. Hold
/// exactly one around each child start and start the child with `ChildOutputMode()`. On the
/// host the dropped output is the child's stdout and stderr, sent to /dev/null.
class MutedConsoleOutput {
 public:
  /// MuteConsoleOutput: from now on a child's console output goes nowhere.
  MutedConsoleOutput() = default;
  /// RestoreConsoleOutput.
  ~MutedConsoleOutput() = default;
  MutedConsoleOutput(const MutedConsoleOutput&) = delete;
  MutedConsoleOutput& operator=(const MutedConsoleOutput&) = delete;

  /// How a child started under this mute treats the console: muted.
  dos::ChildOutput ChildOutputMode() const { return dos::ChildOutput::kMuted; }
};

/// Searches for `name`: first exactly as passed (relative to the current directory), then in
/// each entry of the DOS PATH from left to right. A candidate counts when it exists and is not
/// a directory. Returns the DOS path of the first match, or an empty string when there is none
/// (a candidate longer than kMaxProgramPath characters cannot be named and does not count).
std::string FindProgram(RunContext& run, std::string_view name);

/// Starts the program at `dos_program_path` (a path FindProgram gave) through EXEC with the
/// command tail `tail` (at most 126 characters reach it), in the current directory, with
/// the run's environment, its console output muted for the time it runs. Returns the whole
/// result: the DOS error of the start, or the termination kind and exit code. Reports nothing.
dos::ExecResult StartProgram(RunContext& run, std::string_view dos_program_path,
                             std::string_view tail);

/// Finds `name` (FindProgram) and starts it with the command tail `params`, setting
/// RunDosError, RunExitKind and RunExitCode and writing an error-file entry for a refused
/// start, an abnormal end or a non-zero exit code. Returns RunDosError if not 0, else
/// RunExitKind if not 0, else RunExitCode. When the program is not found: an error-file entry
/// with code 2, "Unable to locate " + name on the activity line, RunOk cleared, and 0.
std::uint16_t RunProgram(RunContext& run, std::string_view name, std::string_view params);

}  // namespace kelvane::scanner
