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

/// The DOS error StartProgram gives for a command tail it refused because it does not fit.
inline constexpr std::uint16_t kTailTooLongError = 8;

/// True for a drive, a colon and a backslash ("C:\UTILS\ZN.EXE"): a path that does not depend
/// on the current directory, which may be the upload's.
bool IsFullDosPath(std::string_view path);

/// Searches for `name`. A configured full path (a drive, a colon, a backslash: the GIF utility's
/// C:\KELVANE\GIFLITE.EXE) is tried exactly as passed and nowhere else; a bare name is looked
/// for in each full-path entry of the DOS PATH from left to right, never in the current
/// directory; any other name (a relative path) is never found. A candidate counts when it
/// exists and is not a directory. Returns the DOS path of the first match, or an empty string
/// when there is none (a candidate longer than kMaxProgramPath characters cannot be named and
/// does not count).
std::string FindProgram(RunContext& run, std::string_view name);

/// Starts the program at `dos_program_path` (a path FindProgram gave) through EXEC with the
/// command tail `tail`, in the current directory, with the run's environment, its console
/// output muted for the time it runs. Returns the whole result: the DOS error of the start, or
/// the termination kind and exit code. A tail longer than dos::kMaxCommandTail is never cut:
/// the program is not started, an error-file entry " [DOS Report] Command line too long: " +
/// the program's name (code kTailTooLongError) and the activity line say so, and the result is
/// DOS error kTailTooLongError. Reports nothing else.
dos::ExecResult StartProgram(RunContext& run, std::string_view dos_program_path,
                             std::string_view tail);

/// Finds `name` (FindProgram) and starts it with the command tail `params`, setting
/// RunDosError, RunExitKind and RunExitCode and writing an error-file entry for a refused
/// start, an abnormal end or a non-zero exit code. Returns RunDosError if not 0, else
/// RunExitKind if not 0, else RunExitCode. When the program is not found: an error-file entry
/// with code 2, "Unable to locate " + name on the activity line, RunOk cleared, and 0. RunEnded
/// tells afterwards whether the program ran to a normal end, whatever the result.
std::uint16_t RunProgram(RunContext& run, std::string_view name, std::string_view params);

/// Why the last RunProgram of `name` gave no verdict (not found, not started, ended
/// abnormally) or, when it ended normally, its exit code; for the reports of the checks.
std::string RunFailureText(const RunContext& run, std::string_view name);

/// The reasons the last program reported for giving no verdict, as ": " and the reasons, or
/// empty when it gave none.
std::string ToolReasons(const RunContext& run);

}  // namespace kelvane::scanner
