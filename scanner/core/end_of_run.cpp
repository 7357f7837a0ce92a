#include "scanner/core/end_of_run.h"

#include <optional>
#include <string>

#include "platform/dos/shell.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/dir_listing.h"
#include "scanner/core/hold.h"
#include "scanner/core/process_end.h"
#include "scanner/core/remote_output.h"
#include "scanner/core/run_journal.h"
#include "scanner/core/work_dirs.h"
#include "scanner/remote/serial_driver.h"

namespace kelvane::scanner {
namespace {

std::string ClosingRule(const RunContext& run) {
  return run.C(5) + std::string(77, '-') + run.C(1);
}

// Drops the caller, leaves the modem busy and closes the log block; ends in ColdReboot.
[[noreturn]] void RebootAfterVirus(RunContext& run) {
  RefreshStatus(run);
  WriteBeeps(run, 3);
  SayLine(run, "Rebooting System after VIRUS found...");
  RemoteText(run, std::string(4, '\x07') + run.Ansi(7) + run.cfg.BoardName.str() +
                      "'s system will now reboot...");
  run.clock.Delay(100);
  RemoteLine(run, run.Ansi(1) + " Bye!");
  run.port.DropDtr();
  run.clock.Delay(1000);
  // The board reads as busy while it restarts; sent even without carrier.
  SendModemBusy(run, 0);
  run.ScanExitCode = 24;
  LogLine(run, run.C(7) + "  System Rebooted after " + run.C(8) + "VIRUS FOUND");
  LogLine(run, ClosingRule(run));
  // The restart ends the process with 24 whatever the run's code was.
  WriteJournalLine(run, 24);
  ColdReboot(run);
}

}  // namespace

void FailUnverified(RunContext& run, std::string_view cause) {
  run.Unverified = true;
  run.RunOk = false;
  const std::string why(cause);
  run.UnverifiedCauses.push_back(why);
  ReportError(run, kUnverifiedExitCode, " [Not Verified] " + run.UploadName.str() + ": " + why);
  // Where the upload goes is logged at the end of the run, when it is held or stays.
  LogLine(run, run.C(8) + "  " + why + run.C(3) + ", " + run.C(2) + run.UploadName.str() +
                   run.C(3) + " was not verified");
}

void SetCursorShape(RunContext& run, std::uint8_t start_line, std::uint8_t end_line) {
  run.screen.SetCursorShape(start_line, end_line);
}

void HideCursor(RunContext& run) {
  SetCursorShape(run, 14, 0);
}

void NormalCursor(RunContext& run) {
  SetCursorShape(run, 6, 7);
}

void EndOfRun(RunContext& run) {
  RemoveWorkDir(run, run.cfg.WorkDir);
  RemoveWorkDir(run, run.cfg.ConvertWorkDir);
  // A held upload checked again, or a file checked for another program: its checks end here,
  // and what becomes of it is decided by the driver from what they found.
  if (run.Mode != RunMode::kUpload) {
    run.dos.ChangeDirectory(run.StartDir);
    EndProcess(run.Unverified ? kUnverifiedExitCode : run.ScanExitCode);
  }

  RefreshStatus(run);
  run.screen.TextColor(14);
  Say(run, "        All Done...");
  run.screen.TextColor(4);
  Say(run, " Thank You for using... ");
  run.screen.TextColor(15);
  Say(run, "Kelvane v6.90");

  // The pipeline updates the listing only while RunOk holds; a failed run still gets it.
  // A record that another file's name folds to is that file's.
  if (!run.RunOk && run.UploadIdentity == RunContext::Identity::kOwn &&
      UpdateDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath)) {
    RefreshStatus(run);
    Say(run, run.DirFilePath.str() + " Updated...");
  }
  // What could not be verified must not stay where the next caller can download it; its
  // listing keeps the size it has.
  HoldUpload(run);
  // Signatures found after the upload was quarantined go into its note too.
  UpdateQuarantineNote(run);

  if (run.VirusFound) RebootAfterVirus(run);

  if (run.RunOk) {
    LogLine(run, run.C(2) + "  Kelvane ran completely without errors...");
  } else {
    LogLine(run, run.C(7) + "  Kelvane encountered an error and aborted...");
  }
  LogLine(run, ClosingRule(run));

  // The closing lines leave their close result; a run without a verdict must not end as 0.
  if (run.Unverified) run.ScanExitCode = kUnverifiedExitCode;
  RefreshStatus(run);
  Say(run, "KelvnExitCode=" + NumberText(run.ScanExitCode) + " ");
  NormalCursor(run);
  run.dos.ChangeDirectory(run.StartDir);
  run.screen.TextColor(15);
  run.screen.TextBackground(0);
  run.screen.ClrScr();
  WriteJournalLine(run, run.ScanExitCode);
  EndProcess(run.ScanExitCode);
}

void ColdReboot(RunContext& run) {
  // The host is never restarted from here; its owner may name a command that does what the
  // board needs (restart the BBS, page the SysOp, reboot the machine).
  const std::optional<std::string> command = run.env.Get("KELVANE_REBOOT_COMMAND");
  if (command && !command->empty()) {
    dos::RunShellCommand(*command, dos::ChildOutput::kMuted, run.env);
  }
  EndProcessForReboot(24);
}

}  // namespace kelvane::scanner
