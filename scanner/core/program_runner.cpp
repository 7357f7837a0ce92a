#include "scanner/core/program_runner.h"

#include <optional>
#include <string>

#include "common/pascal.h"
#include "platform/dos/attributes.h"
#include "platform/dos/environment.h"
#include "platform/dos/scratch_file.h"
#include "platform/dos/time_limit.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/termination_check.h"

namespace kelvane::scanner {
namespace {

// DOS keeps the value of a variable in a 255-character string when it searches.
constexpr std::size_t kMaxPathValue = 255;

bool IsProgramCandidate(const RunContext& run, const std::string& path) {
  if (path.empty() || path.size() > kMaxProgramPath) return false;
  std::uint8_t attributes = 0;
  if (run.dos.GetAttributes(path, attributes) != dos::kOk) return false;
  return (attributes & (dos::kAttrDirectory | dos::kAttrVolumeId)) == 0;
}

// The program's own name, for the report of a start that was refused before EXEC.
std::string ProgramName(std::string_view dos_program_path) {
  const std::size_t last = dos_program_path.find_last_of("\\:");
  return std::string(last == std::string_view::npos ? dos_program_path
                                                    : dos_program_path.substr(last + 1));
}

bool TailTooLong(std::string_view tail) {
  return tail.size() > dos::kMaxCommandTail;
}

// A PATH entry that names the upload directory or a work directory would run what an upload
// brought along; such an entry is passed over.
bool HoldsUploadedFiles(const RunContext& run, std::string_view entry) {
  const std::string dir = UpperCase(dos::WithoutTrailingBackslash(std::string(entry)));
  return dir == UpperCase(dos::WithoutTrailingBackslash(run.UploadDir.str())) ||
         dir == UpperCase(run.cfg.WorkDir.view()) ||
         dir == UpperCase(run.cfg.ConvertWorkDir.view());
}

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
  const std::optional<std::string> text = run.env.Get("KELVANE_TOOL_TIMEOUT");
  return static_cast<unsigned>(
      dos::TimeLimitFromSetting(text ? std::optional<std::string_view>(*text) : std::nullopt)
          .count());
}

}  // namespace

bool IsFullDosPath(std::string_view path) {
  if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return false;
  const char drive = path[0];
  return (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
}

std::string FindProgram(RunContext& run, std::string_view name) {
  // Only a configured full path is taken as it stands. A bare name is looked for on the PATH
  // alone: the current directory is the upload directory while the checks run, and an
  // uploaded SCAN.EXE there must never be the one that runs.
  if (IsFullDosPath(name)) {
    const std::string as_passed{name};
    return IsProgramCandidate(run, as_passed) ? as_passed : std::string{};
  }
  if (name.empty() || name.find_first_of("\\/:") != std::string_view::npos) return {};

  const auto to_dos = [&run](std::string_view host_dir) {
    return run.dos.Drives().DosFormOf(host_dir);
  };
  std::string path = dos::DosPath(run.env, to_dos);
  if (path.size() > kMaxPathValue) path.resize(kMaxPathValue);

  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(start, end - start);
    start = end + 1;
    // An empty entry names no directory; "C:\BIN;;C:\DOS" just has a stray separator. A
    // relative entry would be read from the current directory, the upload directory.
    if (candidate.empty() || !IsFullDosPath(candidate) || HoldsUploadedFiles(run, candidate)) {
      continue;
    }
    if (candidate.back() != ':' && candidate.back() != '\\') candidate += '\\';
    candidate += name;
    if (IsProgramCandidate(run, candidate)) return candidate;
  }
  return {};
}

std::uint16_t ProgramEnd::Result() const {
  if (!found) return 0;
  if (exec.dos_error != 0) return exec.dos_error;
  if (exec.kind != 0) return exec.kind;
  return exec.code;
}

ProgramEnd StartProgram(RunContext& run, std::string_view dos_program_path, std::string_view tail) {
  ProgramEnd end;
  end.found = true;
  // A cut tail is another command: a target directory cut short names a directory outside
  // the work directory. Such a program is not started at all.
  if (TailTooLong(tail)) {
    const std::string program = ProgramName(dos_program_path);
    ReportError(run, kTailTooLongError, " [DOS Report] Command line too long: " + program);
    RefreshStatus(run);
    Say(run, "Command line too long for " + program);
    end.exec.dos_error = kTailTooLongError;
    return end;
  }
  const dos::Resolved program = run.dos.ResolvePath(dos_program_path, dos::PathUse::kExisting);
  if (program.error != dos::kOk) {
    end.exec.dos_error = program.error;
    return end;
  }
  // The program may say why it gave no verdict, or what it found, in a file of its own.
  std::optional<dos::ScratchFile> report = dos::ScratchFile::Make();
  dos::Environment child_env = run.env;
  if (report) child_env.Set(kToolReportSetting, report->HostPath());
  {
    const MutedConsoleOutput muted;
    const ProgramStart start{program.host_path, tail, muted.ChildOutputMode(), child_env,
                             dos::ExecOptions{ToolTimeLimitSeconds(run)}};
    const std::uint64_t started_ms = run.clock.NowMs();
    end.exec = run.services.start_program
                   ? run.services.start_program(start)
                   : dos::Exec(start.host_path, start.tail, start.output, start.env, start.options);
    end.duration_ms = run.clock.NowMs() - started_ms;
  }
  if (report) end.report = ParseToolReport(report->Read(kMaxToolReportBytes));
  if (run.services.program_ended) {
    run.services.program_ended(ProgramName(dos_program_path), tail, end);
  }
  // A request to stop kills the child; a run without its verdict goes no further.
  if (!VerdictReached(run)) EndIfTerminated(run);
  return end;
}

ProgramEnd RunProgram(RunContext& run, std::string_view name, std::string_view params) {
  const std::string program{name};
  const std::string found = FindProgram(run, name);
  if (found.empty()) {
    ReportError(run, 2, program + " not found in your DOS Path.");
    RefreshStatus(run);
    Say(run, "Unable to locate " + program);
    run.RunOk = false;
    return ProgramEnd{};
  }

  const ProgramEnd end = StartProgram(run, found, params);
  if (end.exec.dos_error != 0) {
    // StartProgram has reported a tail it refused itself.
    if (!TailTooLong(params)) {
      ReportError(run, end.exec.dos_error, DosErrorText(end.exec.dos_error) + program);
    }
  } else if (end.exec.kind != 0) {
    ReportExitKind(run, end.exec.kind, name);
  } else {
    ReportError(run, end.exec.code, " [Program Exit] " + program);
  }
  return end;
}

std::string RunFailureText(const ProgramEnd& end, std::string_view name) {
  const std::string program{name};
  if (!end.found) return program + " was not found in the DOS PATH";
  if (end.exec.dos_error != 0) {
    return program + " could not be started (DOS error " + DecimalText(end.exec.dos_error) + ")";
  }
  if (end.exec.kind != 0) {
    return program + " ended abnormally (kind " + DecimalText(end.exec.kind) + ")" +
           ToolReasons(end);
  }
  return program + " ended with exit code " + DecimalText(end.exec.code) + ToolReasons(end);
}

std::string ToolReasons(const ProgramEnd& end) {
  const std::string reasons = ReasonsOf(end.report, "NOVERDICT");
  return reasons.empty() ? std::string{} : ": " + reasons;
}

}  // namespace kelvane::scanner
