#include "scanner/checks/virus_scan.h"

#include <string>

#include "scanner/core/activity_output.h"
#include "scanner/core/end_of_run.h"
#include "scanner/core/findings.h"
#include "scanner/core/hold.h"
#include "scanner/core/penalties.h"
#include "scanner/core/program_runner.h"
#include "scanner/core/remote_output.h"
#include "scanner/core/remote_texts.h"
#include "scanner/core/status_screen.h"
#include "scanner/core/upload_files.h"
#include "scanner/core/work_dirs.h"

namespace kelvane::scanner {

namespace {

constexpr std::string_view kScanSwitches = " /a /Nomem /Nopause ";
constexpr std::uint16_t kScannerMissingCode = 22;
constexpr std::uint16_t kStatusKindShift = 8;

}  // namespace

std::string ScannerErrorText(std::uint16_t status) {
  // Only 0 and 1 are verdicts; an exit code of 2 (no virus database, say) or an abnormal end
  // (killed, out of time) is not.
  const std::uint16_t kind = status >> kStatusKindShift;
  if (kind != 0) return "Virus scan: SCAN.EXE ended abnormally (kind " + NumberText(kind) + ")";
  return "Virus scan: SCAN.EXE returned " + NumberText(status) + ", which is no verdict";
}

std::optional<ProgramEnd> RunVirusScanner(RunContext& run, std::string_view target) {
  run.ExtParams = std::string(kScanSwitches) + std::string(target);
  run.ExtProgram = "SCAN.EXE";
  run.FoundProgram = FindProgram(run, run.ExtProgram.str());
  if (run.FoundProgram.empty()) {
    ReportNotOnPath(run, run.ExtProgram.str(), kScannerMissingCode);
    FinishStage(run, kVirusScanLabel, StageState::kFailed);
    FailUnverified(run, "Virus scan: SCAN.EXE was not found in the DOS PATH");
    EndOfRun(run);
  }
  ProgramEnd scan = StartProgram(run, run.FoundProgram.str(), run.ExtParams.str());
  if (scan.exec.dos_error != dos::kOk) {
    // A scanner that never ran has found nothing, which is not the same as "clean".
    FinishStage(run, kVirusScanLabel, StageState::kFailed);
    FailUnverified(run, "Virus scan: SCAN.EXE could not be started (DOS error " +
                            NumberText(scan.exec.dos_error) + ")");
    return std::nullopt;
  }
  return scan;
}

void ScanForViruses(RunContext& run) {
  RemoteLine(run, run.Ansi(1) + "Scanning - " + run.Ansi(7) + run.UploadName.str() + run.Ansi(3) +
                      " Please Wait...");
  StageLabel(run, kVirusScanLabel, StageState::kRunning);
  RefreshStatus(run);
  Say(run, "Scanning - " + run.UploadName.str() + " Please Wait...");

  // The upload is scanned as it was uploaded, and an archive also as what it unpacked to: bytes
  // that no member holds (a comment, a stub in front) are seen too.
  const std::string target = (run.UploadNotArchive || run.UploadIsGif)
                                 ? run.UploadPath()
                                 : run.UploadPath() + " " + run.cfg.WorkDir.str();
  const std::optional<ProgramEnd> scanned = RunVirusScanner(run, target);
  if (!scanned) return;
  const ScanVerdict verdict =
      ActOnScanStatus(run, *scanned, run.UploadName.str(), VirusLogStyle::kUploadScan);
  if (verdict == ScanVerdict::kVirus) EndOfRun(run);
  if (verdict == ScanVerdict::kClean) run.ScanFinishedClean = true;
}

ScanVerdict ActOnScanStatus(RunContext& run, const ProgramEnd& scan, std::string_view scanned_name,
                            VirusLogStyle style) {
  const std::string name(scanned_name);
  const std::uint16_t status = scan.exec.StatusWord();
  // What was found is kept whatever the status says, for the notes and the journal.
  RecordFindings(run, scan.report);
  if (status == kScanStatusVirus) {
    run.VirusFound = true;
    Say(run, "Scanning complete... ");
    run.RunOk = false;
    // The machine restarts after the run; an infected upload left in the file area would be
    // offered for download until the SysOp noticed, so it is quarantined first.
    QuarantineUpload(run, name, style);
    run.ScanExitCode = status;
    return ScanVerdict::kVirus;
  }
  if (status != kScanStatusClean) {
    LogLine(run, run.C(8) + "  Error while scanning - " + run.C(2) + name);
    RemoteLine(run, run.Ansi(1) + "Error Scanning File...");
    FinishStage(run, kVirusScanLabel, StageState::kFailed);
    run.RunOk = false;
    run.ScanExitCode = status;
    FailUnverified(run, ScannerErrorText(status) + ToolReasons(scan));
    return ScanVerdict::kFailed;
  }
  return ScanVerdict::kClean;
}

namespace {

void LogUploadNotDeleted(RunContext& run, std::string_view destination) {
  LogLine(run, run.C(7) + "  " + run.UploadName.str() + run.C(3) +
                   " could not be deleted, it stays in " + run.C(2) + run.UploadDir.str() +
                   run.C(3) + " and a copy is in " + run.C(2) + std::string(destination));
}

}  // namespace

void QuarantineUpload(RunContext& run, std::string_view detected_name, VirusLogStyle style) {
  const std::string name(detected_name);
  const std::string& upload = run.UploadName.str();
  std::string destination = QuarantinePath(run, run.cfg.VirusDir.str(), upload);
  const std::string bel(1, '\x07');

  RefreshStatus(run);
  WriteBeeps(run, 2);
  Say(run, "Possible Virus was detected in " + name);
  LogLine(run, "  " + bel + bel + bel + bel + run.C(8) + "A Possible " + run.C(7) + "Virus " +
                   run.C(8) + "was detected in " + run.C(2) + name);
  // A second find in the same run only gets reported: the upload is already where it belongs
  // and the caller has been told and penalised once.
  if (run.VirusHandled) return;
  run.VirusHandled = true;
  // A held upload checked again stays where it is held, a checked file is its caller's; no
  // uploader is known to be here.
  if (run.Mode != RunMode::kUpload) return;

  if (style == VirusLogStyle::kUploadScan) {
    LogLine(run, "   " + bel + upload + run.C(8) + " moved to " + run.C(2) + destination);
  } else {
    LogLine(run, run.C(2) + "  " + upload + " " + run.C(8) + "moved to " + run.C(2) + destination);
  }

  CreateWorkDir(run, run.cfg.VirusDir.str());
  // Without a complete copy in VirusDir the upload is the only one there is: keep it.
  const bool copied = CopyToQuarantine(run, run.cfg.VirusDir.str(), destination);
  if (copied) NoteQuarantineCopy(run, destination, HeldKind::kVirus);
  // The log says what becomes of the upload, not what was meant to: DOS refuses to erase a
  // read-only file.
  std::uint8_t attributes = 0;
  const bool read_only = run.dos.GetAttributes(run.UploadPath(), attributes) == dos::kOk &&
                         (attributes & dos::kAttrReadOnly) != 0;
  if (!copied) {
    LogUploadKept(run, destination);
  } else if (read_only) {
    LogUploadNotDeleted(run, destination);
  } else if (style == VirusLogStyle::kUploadScan) {
    LogLine(run, run.C(7) + "  " + upload + run.C(3) + " Deleted from " + run.UploadDir.str());
  } else {
    LogLine(run, run.C(7) + "  " + upload + " " + run.C(3) + "Deleted from " + run.C(2) +
                     run.UploadDir.str());
  }
  LogLine(run, std::string(1, '\x10'));
  if (copied && !read_only) {
    WipeFile(run, run.UploadPath());
    if (run.dos.GetAttributes(run.UploadPath(), attributes) == dos::kOk) {
      LogUploadNotDeleted(run, destination);
    }
  }
  SendTextFile(run, "YESVIRI");
  if (run.cfg.VirusBulletin) UpdateVirusBulletin(run);
  if (run.cfg.ChangeLevels) AdjustUserLevels(run);
}

void HandleScanResult(RunContext& run) {
  if (run.VirusFound) {
    // The stage that found the virus has quarantined the upload already.
    if (!run.VirusHandled) QuarantineUpload(run, run.UploadName.str(), VirusLogStyle::kUploadScan);
    return;
  }
  // Only a scan that ran to its end may call the upload clean; an earlier stage that stopped
  // the run has left it unscanned.
  if (!run.ScanFinishedClean || run.Unverified) {
    if (!run.Unverified) FailUnverified(run, "Virus scan: no scan of the upload was finished");
    RemoteLine(run, run.Ansi(1) + "Not Verified - " + run.Ansi(7) + run.UploadName.str());
    RefreshStatus(run);
    SayLine(run, "Not Verified - " + run.UploadName.str());
    return;
  }
  RemoteText(run, run.Ansi(6) + "Scanning complete...");
  RemoteLine(run, run.Ansi(4) + "No Virus was detected in - " + run.Ansi(7) + run.UploadName.str());
  RefreshStatus(run);
  SayLine(run, "No Virus was detected in - " + run.UploadName.str());
  SendTextFile(run, "NOVIRI");
  LogLine(run, run.C(3) + "  No " + run.C(2) + "Virus " + run.C(3) + "was detected in - " +
                   run.C(2) + run.UploadName.str());
  FinishStage(run, kVirusScanLabel, StageState::kDone);
}

void ReportNotOnPath(RunContext& run, std::string_view program, std::uint16_t code) {
  LogLine(run, run.C(7) + "   ERROR - " + std::string(program) +
                   " was not found in your DOS PATH." + std::string(1, '\x07'));
  run.RunOk = false;
  run.ScanExitCode = code;
}

}  // namespace kelvane::scanner
