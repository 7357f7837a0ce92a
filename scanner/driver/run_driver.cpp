/*
 * Takes one upload from the command line to the exit code. RunScanner builds the RunContext that
 * the steps share, StartUp fills it from the configuration and the six parameters, and RunPipeline
 * then takes the upload through checks, clean-up and changes to the file. RunOk decides whether
 * most stages still run, while some, such as HandleScanResult and RemoveWorkDir, are called
 * whatever it says. A run ends by a ProcessEnd exception, which RunScanner turns into the returned
 * code.
 */
#include "scanner/driver/run_driver.h"

#include <string>

#include "common/pascal.h"
#include "platform/dos/find.h"
#include "scanner/checks/archive_check.h"
#include "scanner/checks/extraction.h"
#include "scanner/checks/nested_scan.h"
#include "scanner/checks/screening_lists.h"
#include "scanner/checks/virus_scan.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/config_file.h"
#include "scanner/core/dir_listing.h"
#include "scanner/core/end_of_run.h"
#include "scanner/core/process_end.h"
#include "scanner/core/remote_output.h"
#include "scanner/core/remote_texts.h"
#include "scanner/core/status_screen.h"
#include "scanner/core/tag_files.h"
#include "scanner/core/termination_check.h"
#include "scanner/core/work_dirs.h"
#include "scanner/remote/serial_driver.h"
#include "scanner/transforms/archive_description.h"
#include "scanner/transforms/comments.h"
#include "scanner/transforms/conversion.h"
#include "scanner/transforms/duplicates.h"
#include "scanner/transforms/gif_compression.h"
#include "scanner/transforms/trashcan.h"

namespace kelvane::scanner {
namespace {

constexpr std::string_view kDefaultWorkDirText = "KELVANE_DEFAULT_WORK_DIRECTORY";

// Never returns, so StartUp can read params[0] to params[5] after its count check without a branch
// of its own.
[[noreturn]] void RefuseCommandLine(RunContext& run, std::string_view error_text) {
  run.screen.GotoXY(1, 24);
  ShowBadCommandScreen(run);
  ReportError(run, 256, error_text);
  run.ScanExitCode = 256;
  EndProcess(256);
}

// The upload's name becomes part of paths and of the archivers' command tails, so it must be
// a bare file name: no drive, no directory, nothing that splits a command tail.
bool IsBareFileName(std::string_view name) {
  // Two dots are refused anywhere, so "A..ZIP" fails as well as "..".
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    // As a signed char, a byte above 0x7F would be negative and fall under the 0x20 test, refusing
    // names with such letters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == ':' || c == '\\' || c == '/' || c == ' ' || byte < 0x20 || byte == 0x7F) {
      return false;
    }
  }
  return true;
}

// A port without a UART because its host line could not be opened: the SysOp needs the
// setting and the host's reason, which the screen's one line has no room for.
void ReportLineFault(RunContext& run) {
  // Relies on PortNumber, which ReportPortResult sets before it opens the port. Faults of other
  // ports are passed over.
  for (const PortLineFault& fault : run.services.line_faults) {
    if (fault.port_number != run.PortNumber) continue;
    ReportError(run, kNoUart, " [" + fault.setting + "] " + fault.reason);
  }
}

void ReportPortResult(RunContext& run) {
  // Text that does not parse as a 16-bit number counts as port 0. PortNumber keeps a negative
  // value; just the driver's copy is raised to 0.
  run.PortNumber = ParseInt16(run.PortText).value_or(0);
  // Negative numbers are no port at all; the driver takes them as local mode.
  const auto port = static_cast<std::uint16_t>(run.PortNumber < 0 ? 0 : run.PortNumber);
  switch (run.port.OpenPort(port)) {
    case kNoSuchPort:
      SayLine(run, "Kelvane Running in Local Mode!");
      break;
    case kNoUart:
      ReportLineFault(run);
      SayLine(run, "No hardware found to support port#" + DecimalText(run.PortNumber));
      break;
    case kDriverAlreadyOpen:
      SayLine(run, "Driver already installed");
      break;
    default:
      break;
  }
}

}  // namespace

void CreateLogFileIfMissing(RunContext& run) {
  dos::FindSearch search;
  dos::SearchRec found;
  // The attributes let a read-only log count as present. Any result but kOk is taken as missing,
  // and AppendOrCreate then settles whether the file is really new.
  if (search.First(run.dos, run.cfg.LogFile, dos::kAttrReadOnly | dos::kAttrArchive, found) ==
      dos::kOk) {
    return;
  }
  Say(run, kLineEnd);
  RefreshStatus(run);
  Say(run, run.cfg.LogFile.str() + " not found. Please Wait... ");
  // Another node may be making it at this very moment: appended to, never cut, and the header
  // comes with the file from the one run that made it.
  const std::string blanks(21, ' ');
  const std::string rule(23, '-');
  const std::string crlf(kLineEnd);
  const std::string header =
      crlf + blanks + rule + crlf + blanks + "Kelvane Logfile v6.90 " + crlf + blanks + rule + crlf;
  dos::TextFile log;
  dos::FileCreated made = dos::FileCreated::kNo;
  const dos::IoResult created = log.AppendOrCreate(run.dos, run.cfg.LogFile, made, header);
  if (created != dos::kOk) {
    // The run goes on without a log; the SysOp learns why from the error file.
    ReportError(run, created, " [" + run.cfg.LogFile.str() + "] Error Creating Log File...");
    SayLine(run, "Unable to create it, the log is lost for this run.");
    return;
  }
  log.Close();
  // `made` tells the two successes apart: both leave a usable log, but just one means that this
  // run wrote the header.
  SayLine(run, made == dos::FileCreated::kYes ? "Ok, a fresh one was created."
                                              : "Ok, another node has just created it.");
}

namespace {

void WriteLogHeader(RunContext& run) {
  LogLine(run, run.C(5) + std::string(77, '-'));
  LogLine(run, "  [Kelvane v6.90]");
  LogLine(run, run.C(2) + "  User #" + run.C(1) + run.UserNumberText.str() + run.C(2) + " -" +
                   run.C(3) + run.UserHandle.str() + " SL=" + run.C(2) + DecimalText(run.UserSL) +
                   run.C(3) + " DSL=" + run.C(2) + DecimalText(run.UserDSL));
  LogLine(run, run.C(2) + "  Filename: " + run.UploadName.str() + " File Description: ");
}

}  // namespace

// Has to run before SetDefaultWorkDirs and the GifUtility test in StartUp, since both compare with
// upper-case text.
void UpperCasePaths(RunContext& run) {
  auto upper = [](auto& text) { text = UpperCase(text.view()); };
  upper(run.cfg.WorkDir);
  upper(run.cfg.BbsPath);
  upper(run.cfg.ConvertWorkDir);
  upper(run.UploadName);
  upper(run.UploadDir);
  upper(run.cfg.LogFile);
  upper(run.cfg.ConvertFormat);
  upper(run.cfg.ZipCommentProgram);
  upper(run.cfg.GifUtility);
  upper(run.cfg.ArjCommentFile);
  upper(run.DirFilePath);
}

// Must follow the assignment of UploadDir. No separator is added, so the directory needs its
// trailing backslash: "C:\UP\" gives "C:\UP\$VSCAN$" and "C:\UP\$CVT$".
void SetDefaultWorkDirs(RunContext& run) {
  if (run.cfg.WorkDir == kDefaultWorkDirText) run.cfg.WorkDir = run.UploadDir.str() + "$VSCAN$";
  if (run.cfg.ConvertWorkDir == kDefaultWorkDirText) {
    run.cfg.ConvertWorkDir = run.UploadDir.str() + "$CVT$";
  }
}

// With GfilesDir "C:\GFILES", "@NEW.DIR" becomes "C:\GFILES\NEW.DIR"; with UploadDir "C:\UP\",
// plain "NEW.DIR" becomes "C:\UP\NEW.DIR". Call it once per run, as a second call would put the
// directory in front again.
void ResolveDirFilePath(RunContext& run) {
  const std::string given = run.DirFilePath.str();
  if (given.find('@') != std::string::npos) {
    run.DirFilePath = run.cfg.GfilesDir.str() + "\\" + given.substr(1);
  } else {
    run.DirFilePath = run.UploadDir.str() + given;
  }
}

void StartUp(RunContext& run, const std::vector<std::string>& params) {
  run.StageRow = 2;
  ReadDate(run);
  DetectMultitasker(run);
  HideCursor(run);
  LoadConfigFile(run);

  // The count is checked before the parameters are indexed.
  if (params.size() != 6) {
    RefuseCommandLine(run, "[PROGRAM] InValid Command Line, Please Read The DOCS! ");
  }
  run.TransferSpeed = params[0];
  run.PortText = params[1];
  run.UserNumberText = params[2];
  run.UploadDir = params[3];
  run.UploadName = params[4];
  run.DirFilePath = params[5];
  // Taken before UpperCasePaths changes UploadName, so the spelling from the command line is kept.
  run.OriginalUploadName = run.UploadName.view();
  run.UploadNameAsPassed = params[4];
  // Tests the parameter itself and comes before ReportPortResult, so a refused name never gets as
  // far as opening the port.
  if (!IsBareFileName(params[4])) {
    RefuseCommandLine(run, " [PROGRAM] Invalid upload file name: " + params[4]);
  }

  ReportPortResult(run);
  ApplyColourSwitch(run);
  UpperCasePaths(run);
  SetDefaultWorkDirs(run);
  // Finds the utility behind a path too, in either case, because GifUtility is in upper case by
  // now.
  run.Gif2JpgMode = run.cfg.GifUtility.str().find("2JPG.EXE") != std::string::npos;
  ReadTagFiles(run);
  ResolveDirFilePath(run);
  ShowStatusScreen(run);
  CreateLogFileIfMissing(run);
  WriteLogHeader(run);
}

void RunPipeline(RunContext& run) {
  // After each stage a request to stop (SIGTERM) is looked at: EndIfTerminated.
  if (run.cfg.UseNoScan) NoScanCheck(run);
  if (run.TransferSpeed != "0") DetectRemoteAnsi(run);
  // RunOk comes first in the condition, so the DIR file is not read for a run that has already
  // failed.
  if (run.RunOk && ReadDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath)) {
    RefreshStatus(run);
    Say(run, run.DirFilePath.str() + " Info Stored...");
  }
  if (run.RunOk) ShowCallerBanner(run);
  EndIfTerminated(run);
  if (run.RunOk) CheckUpload(run);
  if (run.RunOk) TrashDelScan(run);
  if (run.RunOk) TestArchiveCrc(run);
  EndIfTerminated(run);
  // Comes before UnpackForScan, which is told with kEmptyDir that it unpacks into an empty
  // directory.
  if (run.RunOk) CreateWorkDir(run, run.cfg.WorkDir);
  EndIfTerminated(run);
  if (run.RunOk) UnpackForScan(run, run.UploadPath(), run.cfg.WorkDir, UnpackInto::kEmptyDir);
  EndIfTerminated(run);
  if (run.RunOk) ScanForViruses(run);
  EndIfTerminated(run);
  if (run.RunOk) ScanForNestedArchives(run);
  EndIfTerminated(run);
  // Called without a look at RunOk, so that a failed check is handled here too.
  HandleScanResult(run);
  // Set before the next EndIfTerminated, so a stop at that point already finds the verdict
  // recorded.
  if (!run.Unverified) run.VerdictGiven = true;
  EndIfTerminated(run);
  // This and TakeArchiveDescription come before RemoveWorkDir, while the unpacked files can still
  // be there.
  if (run.cfg.UseTrashCan) TrashCanScan(run);
  TakeArchiveDescription(run);
  RemoveWorkDir(run, run.cfg.WorkDir);
  // RunOk is read anew before each of the following stages, so one that clears it holds back the
  // later guarded ones.
  if (run.RunOk) HoldDuplicateUpload(run);
  if (run.RunOk) ConvertUpload(run);
  EndIfTerminated(run);
  if (run.RunOk) AddZipComment(run, run.UploadDir, run.UploadName);
  if (run.RunOk) AddArjComment(run, run.UploadDir, run.UploadName);
  if (run.RunOk) CompressGif(run);
  RecordIndexedFile(run);
  EndIfTerminated(run);
  if (run.RunOk) AppendTrashCan(run);
  // Placed after conversion, comments and GIF compression, so the entry is updated from the state
  // they leave in `run`.
  if (run.RunOk) UpdateDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath);
  // RunScanner has no return value after the pipeline, so the run has to end in a ProcessEnd, here
  // at the latest.
  EndOfRun(run);
}

int RunScanner(const RunServices& services, const std::vector<std::string>& params) {
  RunContext run(services);
  // Released at every end of the process except the reboot, which abandons it.
  PortExitHook port_owner(run.port);
  // The port's owner stands outside the try block so that the handler can still reach it.
  try {
    run.screen.ClrScr();
    run.StartDir = run.dos.CurrentDirectory();
    StartUp(run, params);
    RunPipeline(run);
  } catch (const ProcessEnd& end) {
    // Must come before the return, which destroys port_owner and would release the port.
    if (end.reboot) port_owner.Abandon();
    return end.code;
  }
}

}  // namespace kelvane::scanner
