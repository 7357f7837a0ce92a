#pragma once
// `kelvn690 --check [--json] [--hold DIR] FILE...`: files another program received (an FTP
// server, another board's upload tester) through the checks of an upload, for their verdict
// alone. No board, caller, screen or transform takes part, and nothing is written beside a file.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/environment.h"
#include "platform/dos/held_directory.h"
#include "platform/pc/multitasker.h"
#include "scanner/core/run_context.h"
#include "scanner/core/tool_report.h"

namespace kelvane::scanner {

/// What the checks said of one file. The exit code of a run is that of its worst file.
enum class CheckVerdict {
  kClean,       ///< every check finished and found nothing: exit code 0
  kVirus,       ///< a signature was found in the file or in what it holds: exit code 1
  kDamaged,     ///< the archive's own test found it damaged: exit code 2
  kUnverified,  ///< a check did not finish (fail closed): exit code 3
};

/// The exit code of a verdict (0, 1, 2, 3).
int CheckExitCode(CheckVerdict verdict);

/// How bad a verdict is, for the worst of several files: a virus before a file that may hold
/// one (not verified), before a damaged archive, before a clean file.
int CheckSeverity(CheckVerdict verdict);

/// The exit code of a command line --check refuses.
inline constexpr int kCheckUsageExitCode = 64;

/// A --check command line.
struct CheckRequest {
  bool json = false;                    ///< one JSON object per file instead of a plain line
  std::optional<std::string> hold_dir;  ///< host directory for files that are not clean
  std::vector<std::string> files;       ///< host paths, as given
};

/// Parses the parameters after the program name, "--check" first. Returns nullopt, with
/// `error` set, for an unknown option, --hold without a directory, or no FILE. "--" ends the
/// options, so that a file whose name begins with "-" can be checked.
std::optional<CheckRequest> ParseCheckCommand(const std::vector<std::string>& params,
                                              std::string& error);

/// One member an extraction placed: its path in the archive and its size.
struct CheckedMember {
  std::string path;
  std::int64_t size_bytes = 0;
};

/// One signature found: in the file itself (member empty) or in one of its members.
struct CheckFinding {
  std::string member;
  std::string signature;
};

/// One program the checks ran: its DOS name, how it ended ("exit N", "killed", ...), its time.
struct CheckedProgram {
  std::string program;
  std::string ended;
  std::uint64_t duration_ms = 0;
};

/// Everything a check of one file found.
struct CheckedFile {
  std::string file;  ///< the host path as given
  CheckVerdict verdict = CheckVerdict::kUnverified;
  std::string kind;  ///< what its bytes are: "ZIP", "LZH", "GIF", "RAR", ..., "plain"
  std::vector<CheckedMember> members;
  std::vector<CheckFinding> findings;
  std::vector<std::string> reasons;  ///< why it is not clean (not verified, damaged)
  std::vector<CheckedProgram> programs;
  std::vector<std::string> scanners;  ///< which scanner looked ("clamscan", "clamd unix:...")
  std::string held_as;                ///< its host path in the hold directory, when moved there
  std::string hold_failure;           ///< why it could not be moved there, when it was meant to be
  /// With KELVANE_DUPES=hold and an index that answered: the host path of the file of the board
  /// with the same bytes, or an empty optional for none; nullopt when the index was not asked.
  std::optional<std::optional<std::string>> duplicate_of;
};

/// `texts` joined with "; ", as the reasons stand in a line of a check or a sweep.
std::string JoinedBySemicolons(const std::vector<std::string>& texts);

/// The one plain line of a file: "FILE: clean", "FILE: virus SIG in MEMBER", ..., and where it
/// was held.
std::string CheckLine(const CheckedFile& checked);

/// The file as one JSON object on one line.
std::string CheckJson(const CheckedFile& checked);

/// What the programs of one check told: every start, and the facts of their reports.
struct CheckProgramLog {
  std::vector<CheckedProgram> programs;
  std::vector<ToolFact> facts;
};

/// A watcher for RunServices::program_ended that records every program started into `log`,
/// which must outlive the run.
ProgramWatcher RecordProgramsInto(CheckProgramLog& log);

/// The checks of an upload on run.UploadPath(), in a run its driver set up for them (outside
/// RunMode::kUpload, WorkDir its own): the kind by content, the archive's test, the extraction,
/// the virus scans and the nested levels, each as far as the one before allows; then the work
/// directory removed and the verdict, kind, members, findings, reasons, programs and scanners
/// filled into `checked` from the run and `log`. `file_host_path` and `work_host_prefix` (the
/// work directory's host path and "/") name the file and its members in the findings.
void RunUploadChecks(RunContext& run, const CheckProgramLog& log, const std::string& file_host_path,
                     const std::string& work_host_prefix, CheckedFile& checked);

/// What a check needs of the host besides the files: the process's environment, its clock and
/// multitasker checks, and the directory of the stand-in DOS programs (used when KELVANE_PATH is
/// not set; empty when it was not found).
struct CheckServices {
  const dos::Environment& env;
  dos::Clock& clock;
  pc::MultitaskerChecks& multitasker;
  std::string stand_ins_dir;
  /// How programs are started (EXEC when empty).
  ProgramStarter start_program = {};
};

/// Checks one file: its directory, a private directory under TMPDIR (the work directory and
/// the error file, removed afterwards) and the stand-ins' directory as drives of their own, the
/// checks of an upload in RunMode::kCheck, then the move to `hold_dir` when it is given and the
/// file is not clean (a copy under a free name with a note beside it, then the file wiped).
CheckedFile CheckFile(const CheckServices& services, const std::string& file,
                      const std::optional<std::string>& hold_dir);

/// Empties a private directory of the checks (the work directory's leftovers, the error file,
/// the log) and removes it. The current directory must not be inside it.
void RemovePrivateDir(dos::Dos& machine, dos::HeldDirectory& private_dir);

/// Where --check writes: a line of its report (stdout), a complaint (stderr).
using CheckOutput = std::function<void(std::string_view line)>;

/// Runs a parsed --check: each file in turn, its line or JSON object to `out` as soon as it is
/// checked. Returns the exit code of the worst file.
int CheckFiles(const CheckServices& services, const CheckRequest& request, const CheckOutput& out);

/// The whole --check command from the program entry: parses `params`, makes the host services
/// and runs it. A refused command line gets its reason and the usage on `err` and
/// kCheckUsageExitCode.
int RunCheckCommand(const std::vector<std::string>& params, const CheckOutput& out,
                    const CheckOutput& err);

}  // namespace kelvane::scanner
