#pragma once
// Finding and starting the external DOS programs and judging their return status.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/exec.h"
#include "scanner/core/run_context.h"
#include "scanner/core/tool_report.h"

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

/// How a program the runner was asked for ended: everything a stage needs to judge it.
struct ProgramEnd {
  /// False when the program was not on the DOS PATH (then nothing else was filled in).
  bool found = false;
  /// The start's DOS error, or the termination kind and exit code (see dos::ExecResult).
  dos::ExecResult exec;
  /// What the program reported beside its exit status (reasons, findings, members).
  std::vector<ToolFact> report;
  /// How long the program ran, on the run's clock (0 when it was not started).
  std::uint64_t duration_ms = 0;

  /// True when the program was found, started and ended normally: `exec.code` is its verdict.
  bool Ended() const { return found && exec.dos_error == 0 && exec.kind == 0; }
  /// The result DOS programs judged: the DOS error if not 0, else the termination kind if not
  /// 0, else the exit code; 0 for a program not found.
  std::uint16_t Result() const;
};

/// Starts the program at `dos_program_path` (a path FindProgram gave) through the run's
/// program starter (EXEC, unless a test gave another) with the command tail `tail`, in the
/// current directory, with the run's environment and a report file of its own, its console
/// output muted for the time it runs. Returns the whole result: the DOS error of the start, or
/// the termination kind and exit code, and the report. A tail longer than dos::kMaxCommandTail
/// is never cut: the program is not started, an error-file entry " [DOS Report] Command line too
/// long: " + the program's name (code kTailTooLongError) and the activity line say so, and the
/// result is DOS error kTailTooLongError. Reports nothing else.
ProgramEnd StartProgram(RunContext& run, std::string_view dos_program_path, std::string_view tail);

/// Finds `name` (FindProgram) and starts it with the command tail `params`, writing an
/// error-file entry for a refused start, an abnormal end or a non-zero exit code. When the
/// program is not found: an error-file entry with code 2, "Unable to locate " + name on the
/// activity line, RunOk cleared, and a result with `found` false.
ProgramEnd RunProgram(RunContext& run, std::string_view name, std::string_view params);

/// Why the run `end` of `name` gave no verdict (not found, not started, ended abnormally) or,
/// when it ended normally, its exit code, with the reasons the program reported; for the
/// reports of the checks.
std::string RunFailureText(const ProgramEnd& end, std::string_view name);

/// The reasons `end`'s program reported for giving no verdict, as ": " and the reasons, or
/// empty when it gave none.
std::string ToolReasons(const ProgramEnd& end);

}  // namespace kelvane::scanner
