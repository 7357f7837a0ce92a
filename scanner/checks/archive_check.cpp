#include "scanner/checks/archive_check.h"

#include <cstdint>
#include <string>

#include "platform/dos/files.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/archive_kind.h"
#include "scanner/core/archivers.h"
#include "scanner/core/end_of_run.h"
#include "scanner/core/hold.h"
#include "scanner/core/program_runner.h"
#include "scanner/core/remote_output.h"
#include "scanner/core/remote_texts.h"
#include "scanner/core/status_screen.h"
#include "scanner/core/upload_files.h"
#include "scanner/core/work_dirs.h"

namespace kelvane::scanner {

namespace {

constexpr std::string_view kCrcLabel = "Checking CRC in Upload!";

}  // namespace

void TestArchiveCrc(RunContext& run) {
  if (!run.cfg.CrcCheck || run.UploadNotArchive || run.UploadIsGif) return;
  StageLabel(run, kCrcLabel, StageState::kRunning);

  dos::CurrentDirectoryGuard back_to_start(run.dos);
  run.dos.ChangeDirectory(dos::WithoutTrailingBackslash(run.UploadDir.str()));

  const FileKind kind = KindOfFile(run.dos, run.UploadPath());
  const Archiver* archiver = ArchiverFor(kind.kind);
  if (archiver == nullptr) {
    return;
  }
  RefreshStatus(run);
  Say(run, std::string(archiver->test_text) + run.UploadName.str());
  run.ExtProgram = archiver->tester;
  run.ExtParams = std::string(archiver->test_switch) + run.UploadPath();

  RemoteText(run, run.Ansi(6) + "Testing CRC -  " + run.Ansi(7) + run.UploadName.str());

  const ProgramEnd tested = RunProgram(run, run.ExtProgram.str(), run.ExtParams.str());
  run.ScanExitCode = tested.Result();

  // Only a tester that ran to its end has judged the archive; one that was not found, not
  // started or did not end normally has said nothing, so nothing may pass or be damaged.
  if (!tested.Ended()) {
    // The announcement has no line end yet; the caller's next text must not run on from it.
    RemoteLine(run, "");
    FinishStage(run, kCrcLabel, StageState::kFailed);
    FailUnverified(run, "CRC test: " + RunFailureText(tested, run.ExtProgram.str()));
    return;
  }

  // An archive signature found inside a program under another name may be a chance match: its
  // tester's "damaged" is no verdict on a file that may be no archive at all.
  if (tested.exec.code != 0 && kind.content.behind_other_bytes && !kind.name_agrees) {
    RemoteLine(run, "");
    FinishStage(run, kCrcLabel, StageState::kFailed);
    FailUnverified(run, "CRC test: " + run.UploadName.str() + " holds a " +
                            std::string(kind.content.format) +
                            " archive behind other bytes, and its tester found it unsound: " +
                            RunFailureText(tested, run.ExtProgram.str()));
    return;
  }

  if (tested.exec.code == 0) {
    RemoteLine(run, run.Ansi(7) + " CRC Check Passed!");
    Say(run, "CRC Check Passed!");
    FinishStage(run, kCrcLabel, StageState::kDone);
    return;
  }

  // The tester ran and found the archive damaged.
  run.ArchiveDamaged = true;
  FinishStage(run, kCrcLabel, StageState::kFailed);
  run.RunOk = false;
  ReportError(run, tested.exec.code, " [Check CRC] " + run.ExtProgram.str() + run.ExtParams.str());
  RefreshStatus(run);
  WriteBeeps(run, 2);
  Say(run, "Bad CRC in -  " + run.UploadName.str());
  RemoteLine(run, "");
  RemoteLine(run, run.Ansi(6) + " Bad CRC in -  " + run.Ansi(7) + run.UploadName.str());
  RemoteLine(run, run.Ansi(6) + " File Deleted and Kelvane Aborting... ");
  LogLine(run, run.C(3) + "  A Possible " + run.C(8) + "CRC Error " + run.C(3) +
                   "was detected in " + run.C(7) + run.UploadName.str());
  // Without a complete copy in BadCrcDir the upload is the only one there is: keep it. A held
  // upload checked again stays where it is held.
  if (run.Mode == RunMode::kUpload && SaveBadCrcUpload(run)) WipeFile(run, run.UploadPath());
  // The end of run makes the start directory current itself, as its last word.
  back_to_start.Keep();
  EndOfRun(run);
}

bool SaveBadCrcUpload(RunContext& run) {
  std::string destination = QuarantinePath(run, run.cfg.BadCrcDir.str(), run.UploadName.str());
  RefreshStatus(run);
  Say(run, "Saving File to " + destination);
  LogLine(run, run.C(2) + "  " + run.UploadName.str() + run.C(3) + " moved to " + run.C(2) +
                   destination);
  CreateWorkDir(run, run.cfg.BadCrcDir.str());
  const bool copied = CopyToQuarantine(run, run.cfg.BadCrcDir.str(), destination);
  if (copied) NoteQuarantineCopy(run, destination, HeldKind::kDamaged);
  if (!copied) LogUploadKept(run, destination);
  SendTextFile(run, "BAD-CRC");
  return copied;
}

}  // namespace kelvane::scanner
