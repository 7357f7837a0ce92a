#include "scanner/driver/recheck.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/dos/attributes.h"
#include "platform/dos/files.h"
#include "platform/dos/find.h"
#include "scanner/checks/archive_check.h"
#include "scanner/checks/extraction.h"
#include "scanner/checks/nested_scan.h"
#include "scanner/checks/virus_scan.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/config_file.h"
#include "scanner/core/dir_listing.h"
#include "scanner/core/hold.h"
#include "scanner/core/process_end.h"
#include "scanner/core/upload_files.h"
#include "scanner/core/work_dirs.h"
#include "scanner/driver/run_driver.h"

namespace kelvane::scanner {
namespace {

/// A held upload and its note.
struct HeldUpload {
  std::string name;  ///< its name in the hold directory
  HoldNote note;
};

/// What the checks found this time.
enum class Outcome { kClean, kInfected, kDamaged, kUnverified };

// Every file of the hold directory with a note of ours beside it; the notes themselves, and
// anything else there, are not held uploads.
std::vector<HeldUpload> HeldUploadsIn(RunContext& run, const std::string& dir) {
  std::vector<HeldUpload> held;
  dos::FindSearch search;
  dos::SearchRec entry;
  for (dos::IoResult result =
           search.First(run.dos, dir + "\\*.*", dos::kAttrArchive | dos::kAttrReadOnly, entry);
       result == dos::kOk; result = search.Next(entry)) {
    const std::optional<std::string> text =
        dos::ReadWholeFile(run.dos, dir + "\\" + entry.name + std::string(kHoldNoteExtension));
    if (!text) continue;
    if (std::optional<HoldNote> note = ParseHoldNote(*text)) {
      held.push_back({entry.name, std::move(*note)});
    }
  }
  return held;
}

// The run of one held upload, set up as the board's run would be for it, in its hold place.
void PrepareRun(RunContext& run, const std::string& start_dir, const std::string& hold_dir,
                const HeldUpload& held) {
  run.Mode = RunMode::kRecheck;
  run.StartDir = start_dir;
  // Nobody is on a line: a local run, so that no stage waits for a carrier that was never there.
  run.TransferSpeed = "0";
  ReadDate(run);
  LoadConfigFile(run);
  // The uploader is not here: nothing is told to him.
  run.cfg.UserMsgLog = false;
  ApplyColourSwitch(run);
  run.UploadDir = hold_dir + "\\";
  run.UploadName = held.name;
  run.OriginalUploadName = held.note.uploaded_as;
  run.DirFilePath = held.note.dir_file;
  run.UserNumberText = held.note.user_number;
  UpperCasePaths(run);
  SetDefaultWorkDirs(run);
}

// The checks of the pipeline, up to the verdict; each may end the run early.
Outcome CheckAgain(RunContext& run) {
  try {
    CheckUpload(run);
    if (run.RunOk) TestArchiveCrc(run);
    if (run.RunOk) CreateWorkDir(run, run.cfg.WorkDir);
    if (run.RunOk) UnpackForScan(run, run.UploadPath(), run.cfg.WorkDir, UnpackInto::kEmptyDir);
    if (run.RunOk) ScanForViruses(run);
    if (run.RunOk) ScanForNestedArchives(run);
    RemoveWorkDir(run, run.cfg.WorkDir);
  } catch (const ProcessEnd&) {
    RemoveWorkDir(run, run.cfg.WorkDir);
  }
  if (run.VirusFound) return Outcome::kInfected;
  if (run.Unverified || !run.ScanFinishedClean) return Outcome::kUnverified;
  if (!run.RunOk) return Outcome::kDamaged;
  return Outcome::kClean;
}

// Puts a held upload that passed back under its own name, never over another file, and lists
// its size again. Returns the line for the SysOp.
std::string Release(RunContext& run, const HeldUpload& held) {
  const std::string held_path = run.UploadPath();
  const std::string home = held.note.upload_dir + held.note.uploaded_as;
  if (EntryExists(run, home)) {
    return "kept " + held_path + ": clean now, but " + home + " is taken by another file";
  }
  if (!CopyFile(run, held_path, home)) {
    return "kept " + held_path + ": clean now, but it could not be copied to " + home;
  }
  WipeFile(run, held_path);
  run.dos.Erase(held_path + std::string(kHoldNoteExtension));
  run.UploadDir = held.note.upload_dir;
  run.UploadName = held.note.uploaded_as;
  run.RunOk = true;
  UpdateDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath);
  LogLine(run, run.C(2) + "  " + held.note.uploaded_as + run.C(3) + " checked again, clean, " +
                   "back in " + run.C(2) + held.note.upload_dir);
  return "released " + held_path + " to " + home;
}

std::string Kept(RunContext& run, const HeldUpload& held, Outcome outcome) {
  std::string why;
  switch (outcome) {
    case Outcome::kInfected:
      why = "a virus was found";
      break;
    case Outcome::kDamaged:
      why = "the archive is damaged";
      break;
    default:
      why = run.UnverifiedCauses.empty() ? std::string("not verified")
                                         : "not verified: " + run.UnverifiedCauses.back();
      break;
  }
  LogLine(run, run.C(2) + "  " + held.note.uploaded_as + run.C(3) + " checked again, " + why +
                   ", it stays in " + run.C(2) + run.UploadDir.str());
  return "kept " + run.UploadPath() + ": " + why;
}

}  // namespace

int RecheckHeldUploads(const RunServices& services, const RecheckOutput& out) {
  const std::string start_dir = services.dos.CurrentDirectory();
  std::optional<std::string> hold_dir;
  std::vector<HeldUpload> held;
  {
    RunContext setup(services);
    setup.StartDir = start_dir;
    try {
      LoadConfigFile(setup);
    } catch (const ProcessEnd& end) {
      out("kelvn690: no KELVN690.DAT in " + start_dir + ", nothing checked");
      return end.code;
    }
    hold_dir = HoldDirectory(setup);
    if (!hold_dir) {
      out("kelvn690: KELVANE_HOLD_DIR is empty, so nothing is held");
      return 0;
    }
    held = HeldUploadsIn(setup, *hold_dir);
  }
  int code = 0;
  for (const HeldUpload& upload : held) {
    // A duplicate was verified clean and held by the board's choice: a recheck would pass it
    // and put the copy back beside the file it duplicates.
    if (upload.note.kind == HeldKindWord(HeldKind::kDuplicate)) {
      out("kept " + *hold_dir + "\\" + upload.name + ": a duplicate of " +
          upload.note.duplicate_of + ", not checked again");
      continue;
    }
    RunContext run(services);
    try {
      PrepareRun(run, start_dir, *hold_dir, upload);
    } catch (const ProcessEnd&) {
      out("not checked " + *hold_dir + "\\" + upload.name + ": KELVN690.DAT could not be read");
      code = kUnverifiedExitCode;
      continue;
    }
    const Outcome outcome = CheckAgain(run);
    const std::string line =
        outcome == Outcome::kClean ? Release(run, upload) : Kept(run, upload, outcome);
    if (line.rfind("released", 0) != 0) code = kUnverifiedExitCode;
    out(line);
    services.dos.ChangeDirectory(start_dir);
  }
  if (held.empty()) out("nothing is held in " + *hold_dir);
  return code;
}

}  // namespace kelvane::scanner
