/*
 * Looks up an external DOS program, starts it with muted console output under a time limit, and
 * sorts the way it ended into a start error, an abnormal end or an exit code. RunProgram takes the
 * whole path: FindProgram gives a DOS path, StartProgram resolves it to a host path and runs it,
 * and the result goes into the run's fields and the error file. A caller that judges the result
 * itself can use the first two steps alone, in that order.
 */
#include "scanner/checks/program_runner.h"

#include <optional>
#include <string>

#include "platform/dos/attributes.h"
#include "platform/dos/environment.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/termination_check.h"

namespace kelvane::scanner {
namespace {

// DOS keeps the value of a variable in a 255-character string when it searches.
constexpr std::size_t kMaxPathValue = 255;

// A failed attribute lookup counts as no match, so the search goes on to the next directory.
// Hidden and read-only files do match.
bool IsProgramCandidate(const RunContext& run, const std::string& path) {
  if (path.empty() || path.size() > kMaxProgramPath) return false;
  std::uint8_t attributes = 0;
  if (run.dos.GetAttributes(path, attributes) != dos::kOk) return false;
  return (attributes & (dos::kAttrDirectory | dos::kAttrVolumeId)) == 0;
}

// The texts end in a colon and a blank because RunProgram appends the program name: code 5 gives "
// [DOS Report] Access denied: SCAN.EXE".
std::string DosErrorText(std::uint16_t dos_error) {
  switch (dos_error) {
    case 2:
      return " [DOS Report] File Not Found: ";
    case 3:
      return " [DOS Report] Path not found: ";
    case 5:
      return " [DOS Report] Access denied: ";
    case 6:
      return " [DOS Report] Invalid Handle: ";
    case 8:
      return " [DOS Report] Not enough memory: ";
    case 10:
      return " [DOS Report] Invalid environnement: ";
    case 11:
      return " [DOS Report] Invalid format: ";
    case 18:
      return " [DOS Report] No more files: ";
    default:
      return " [DOS Report] Unknown error: ";
  }
}

// A kind other than 1 to 3 writes no entry here, but RunProgram still returns it.
void ReportExitKind(RunContext& run, std::uint16_t kind, std::string_view name) {
  const std::string program{name};
  switch (kind) {
    case 1:
      ReportError(run, kind, " CTRL-C Pressed on local keyboard.");
      break;
    case 2:
      ReportError(run, kind, " Device Error while running " + program);
      break;
    case 3:
      ReportError(run, kind, program + " remained as TSR");
      break;
    default:
      break;
  }
}

// Every program runs under a time limit: a hung one must not hold the node for ever.
unsigned ToolTimeLimitSeconds(const RunContext& run) {
  constexpr unsigned kDefaultSeconds = 600;
  const std::optional<std::string> text = run.env.Get("KELVANE_TOOL_TIMEOUT");
  // Nine digits at most keep the sum below within a 32-bit unsigned: 999999999 fits, while ten
  // digits could overflow.
  if (!text || text->empty() || text->size() > 9) return kDefaultSeconds;
  unsigned seconds = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return kDefaultSeconds;
    seconds = seconds * 10 + static_cast<unsigned>(c - '0');
  }
  return seconds == 0 ? kDefaultSeconds : seconds;
}

}  // namespace

std::string FindProgram(RunContext& run, std::string_view name) {
  const std::string as_passed{name};
  if (IsProgramCandidate(run, as_passed)) return as_passed;

  const auto to_dos = [&run](std::string_view host_dir) {
    return run.dos.Drives().DosFormOf(host_dir);
  };
  std::string path = dos::DosPath(run.env, to_dos);
  // The cut can fall inside an entry; the shortened rest is then tried as a directory like the
  // others.
  if (path.size() > kMaxPathValue) path.resize(kMaxPathValue);

  std::size_t start = 0;
  // For "C:\BIN;;C:\DOS" (14 characters) start takes 0, 7 and 8, then 15, which ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(start, end - start);
    start = end + 1;
    // An empty entry names no directory; "C:\BIN;;C:\DOS" just has a stray separator.
    if (candidate.empty()) continue;
    // A bare "C:" gets no backslash, since "C:SCAN.EXE" means the current directory of that drive
    // and "C:\SCAN.EXE" its root.
    if (candidate.back() != ':' && candidate.back() != '\\') candidate += '\\';
    candidate += name;
    if (IsProgramCandidate(run, candidate)) return candidate;
  }
  return {};
}

dos::ExecResult StartProgram(RunContext& run, std::string_view dos_program_path,
                             std::string_view tail) {
  const dos::Resolved program = run.dos.ResolvePath(dos_program_path, dos::PathUse::kExisting);
  if (program.error != dos::kOk) {
    dos::ExecResult refused;
    refused.dos_error = program.error;
    return refused;
  }
  dos::ExecResult result;
  {
    const MutedConsoleOutput muted;
    result = dos::Exec(program.host_path, tail, muted.ChildOutputMode(), run.env,
                       dos::ExecOptions{ToolTimeLimitSeconds(run)});
  }
  // A request to stop kills the child; a run without its verdict goes no further.
  if (!VerdictReached(run)) EndIfTerminated(run);
  return result;
}

std::uint16_t RunProgram(RunContext& run, std::string_view name, std::string_view params) {
  // Cleared first, so an early return leaves no values of the program run before.
  run.RunDosError = 0;
  run.RunExitKind = 0;
  run.RunExitCode = 0;
  const std::string program{name};

  const std::string found = FindProgram(run, name);
  if (found.empty()) {
    ReportError(run, 2, program + " not found in your DOS Path.");
    RefreshStatus(run);
    Say(run, "Unable to locate " + program);
    run.RunOk = false;
    return 0;
  }

  // The returned number alone is ambiguous: 2 can be a DOS error, an exit kind or an exit code,
  // and only the three fields tell which.
  const dos::ExecResult result = StartProgram(run, found, params);
  run.RunDosError = result.dos_error;
  if (run.RunDosError != 0) {
    ReportError(run, run.RunDosError, DosErrorText(run.RunDosError) + program);
    return run.RunDosError;
  }
  run.RunExitKind = result.kind;
  if (run.RunExitKind != 0) {
    ReportExitKind(run, run.RunExitKind, name);
    return run.RunExitKind;
  }
  run.RunExitCode = result.code;
  ReportError(run, run.RunExitCode, " [Program Exit] " + program);
  return run.RunExitCode;
}

}  // namespace kelvane::scanner
