#include "scanner/core/work_dirs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/pascal.h"
#include "platform/dos/attributes.h"
#include "platform/dos/file_identity.h"
#include "platform/dos/find.h"
#include "platform/dos/held_directory.h"
#include "platform/dos/termination.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/archive_kind.h"
#include "scanner/core/end_of_run.h"
#include "scanner/core/process_end.h"
#include "scanner/core/tag_files.h"
#include "scanner/core/termination_check.h"
#include "scanner/core/upload_files.h"

namespace kelvane::scanner {
namespace {

bool HoldsWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

// A host name holding a DOS separator or a drive colon ("..\\X", "D:X") would, read as a DOS
// path, name an entry outside the directory; such an entry is left in place.
bool NamesEntryHere(std::string_view name) {
  return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos;
}

// Cuts a file of the current directory to zero length and erases it. A failure is left for
// the removal of the directory to show. A symbolic link is never followed: the attribute
// call and the re-creation leave it alone, and the erase removes the link itself.
void WipeEntry(RunContext& run, const dos::SearchRec& entry) {
  // By the host's own spelling: the upper-cased name of a mixed-case entry ("ReadMe.Txt", as
  // unzip keeps it) would read the whole directory again for every file.
  const std::string& name = entry.host_name;
  // A file with another name on the host (a hard link an archive restored) is another file's
  // too: only this name goes, its bytes and mode stay as the other name has them.
  if (dos::LinkCount(run.dos, name).value_or(1) > 1) {
    run.dos.Erase(name);
    return;
  }
  if (entry.attr != dos::kAttrArchive) run.dos.SetAttributes(name, dos::kAttrArchive);
  dos::RecordFile file;
  if (file.Create(run.dos, name, 1) == dos::kOk) file.Close();
  run.dos.Erase(name);
}

void SayCreated(RunContext& run, std::string_view dir) {
  RefreshStatus(run);
  Say(run, std::string{dir} + " created...");
}

std::vector<dos::HeldDirectory>::iterator FindHeld(RunContext& run, std::string_view dir) {
  const std::string full = run.dos.FullPath(dir);
  return std::find_if(run.HeldWorkDirs.begin(), run.HeldWorkDirs.end(),
                      [&full](const dos::HeldDirectory& held) { return held.DosPath() == full; });
}

// A work directory the run cannot have: before the verdict the scan cannot finish, so the
// upload stays unverified; afterwards only the step that wanted it is given up.
void WorkDirUnavailable(RunContext& run, std::string_view dir, const std::string& cause) {
  if (dir == run.cfg.WorkDir.str() && !VerdictReached(run)) {
    FailUnverified(run, cause);
    return;
  }
  LogLine(run, run.C(8) + "  " + cause);
  run.RunOk = false;
}

// The name only labels what the bytes agree with; where they differ the SysOp is told what
// the upload was handled as, and an archive nothing here can open leaves it unverified.
void ReportContentKind(RunContext& run, const FileKind& kind) {
  if (kind.content.what == ContentClass::kUnopenable) {
    FailUnverified(run, "Content: " + run.UploadName.str() + " is a " +
                            std::string(kind.content.format) +
                            " archive, which no archiver here can open");
    return;
  }
  if (kind.name_agrees) return;
  const std::string what = kind.content.what == ContentClass::kPlain
                               ? std::string("no archive or picture")
                               : "a " + std::string(kind.content.format) + " file";
  LogLine(run, run.C(3) + "  " + run.UploadName.str() + " is " + what +
                   " by its content and is checked as such");
}

// The host entries of the upload directory that DOS would take for `name`.
std::vector<std::string> EntriesFoldingTo(RunContext& run, std::string_view name) {
  std::vector<std::string> entries;
  const std::string folded = DosFolded(name);
  dos::FindSearch search;
  dos::SearchRec entry;
  for (dos::IoResult result = search.First(run.dos, run.UploadDir.str() + "*.*",
                                           dos::kAttrAnyFile & ~dos::kAttrVolumeId, entry);
       result == dos::kOk; result = search.Next(entry)) {
    if (DosFolded(entry.host_name) == folded) entries.push_back(entry.host_name);
  }
  return entries;
}

// The upload is the one host file the board named. A name that DOS reads as another (it drops
// trailing dots and blanks), or one that another entry of the directory folds to as well, would
// have the checks reach some other file in its place (a clean GAME.ZIP for an infected
// game.zip): the run then touches neither.
void CheckUploadIdentity(RunContext& run) {
  const std::string as_passed = run.UploadNameAsPassed.str();
  if (as_passed.empty()) return;
  const std::vector<std::string> entries = EntriesFoldingTo(run, as_passed);
  const bool plain = !DosFolded(as_passed).empty() && DosFolded(as_passed) == UpperCase(as_passed);
  if (plain && entries.size() <= 1) return;
  if (!plain) {
    run.UploadIdentity = RunContext::Identity::kUnreachable;
    FailUnverified(run, "The upload's name " + CallerText(as_passed) +
                            " ends in dots or blanks, which DOS drops, so no check can reach "
                            "that very file");
  } else {
    // The exact spelling is looked up first, so it reaches this very file and no other.
    run.UploadIdentity = RunContext::Identity::kShared;
    run.UploadName = as_passed;
    FailUnverified(run, "The upload's name " + CallerText(as_passed) + " is shared by " +
                            DecimalText(static_cast<std::int32_t>(entries.size())) + " files of " +
                            run.UploadDir.str() + " that differ only in case, dots or blanks");
  }
  EndOfRun(run);
}

}  // namespace

void CheckUpload(RunContext& run) {
  CheckUploadIdentity(run);
  const std::string upload = run.UploadPath();
  dos::FindSearch search;
  dos::SearchRec found;
  dos::IoResult search_error = search.First(run.dos, upload, 0, found);
  // A name with wildcards would match some other file and pass for an upload that is not
  // there; TAG never hands one over, so it is taken as missing.
  if (search_error == dos::kOk && HoldsWildcard(run.UploadName.str())) {
    search_error = dos::kFileNotFound;
  }

  if (search_error != dos::kOk) {
    run.ScanExitCode = 2;
    ReportError(run, search_error, " [" + upload + "] File Not Found...");
    LogLine(run, run.C(2) + "  " + run.UploadName.str() + " Not Found Kelvane Aborted");
    RefreshStatus(run);
    WriteBeeps(run, 2);
    SayLine(run, upload + " Not Found Aborting");
    EndProcess(2);
  }

  const FileKind kind = KindOfFile(run.dos, upload);
  if (kind.kind <= kKindZoo) {
    run.UploadNotArchive = false;
  } else if (kind.kind == kKindGif) {
    run.UploadIsGif = true;
  } else {
    run.UploadNotArchive = true;
  }
  ReportContentKind(run, kind);
}

void CreateWorkDir(RunContext& run, std::string_view dir) {
  // The quarantine directories persist between runs and are shared by every node; an
  // existing one is left as it is, and never held or emptied.
  if (dir == run.cfg.BadCrcDir.str() || dir == run.cfg.VirusDir.str()) {
    if (run.dos.MakeDirectory(dir) == dos::kOk) SayCreated(run, dir);
    return;
  }
  const std::string path{dir};
  const std::uint64_t deadline_ms = run.clock.NowMs() + kWorkDirWaitMs;
  bool leftover_removed = false;
  bool said_waiting = false;
  for (;;) {
    dos::HeldDirectory hold;
    dos::IoResult error = dos::kOk;
    switch (hold.TryHold(run.dos, dir, error)) {
      case dos::HoldOutcome::kMade:
        run.HeldWorkDirs.push_back(std::move(hold));
        SayCreated(run, dir);
        if (leftover_removed) run.ScanExitCode = 0;
        return;
      case dos::HoldOutcome::kLeftover:
        // Ours, from a run that is gone: what it unpacked goes, then the directory is made anew.
        run.HeldWorkDirs.push_back(std::move(hold));
        RemoveWorkDir(run, dir);
        if (leftover_removed || HoldsWorkDir(run, dir)) {
          // It could not be emptied; the hold stays until the end of the run, unused.
          run.ScanExitCode = dos::kAccessDenied;
          ReportError(run, dos::kAccessDenied, " [" + path + "] Error Creating Directory...");
          WorkDirUnavailable(run, dir, path + " could not be emptied");
          return;
        }
        leftover_removed = true;
        continue;
      case dos::HoldOutcome::kBusy:
        if (dos::TerminationRequested()) {
          WorkDirUnavailable(run, dir, path + " was still in use when the run was terminated");
          return;
        }
        if (run.clock.NowMs() >= deadline_ms) {
          ReportError(run, dos::kAccessDenied, " [" + path + "] In use by another node...");
          WorkDirUnavailable(run, dir, path + " stayed in use by another node");
          return;
        }
        if (!said_waiting) {
          RefreshStatus(run);
          Say(run, "Waiting for " + path + ", in use by another node...");
          said_waiting = true;
        }
        run.clock.Delay(kWorkDirPollMs);
        continue;
      case dos::HoldOutcome::kNotOurs:
        // Something of the SysOp's by that name: never emptied, never removed.
        RefreshStatus(run);
        Say(run, path + " exists and was not made by Kelvane, left untouched");
        ReportError(run, dos::kAccessDenied, " [" + path + "] Not made by Kelvane, left untouched");
        WorkDirUnavailable(run, dir, path + " was not made by Kelvane");
        return;
      case dos::HoldOutcome::kFailed:
        run.ScanExitCode = error;
        ReportError(run, error, " [" + path + "] Error Creating Directory...");
        return;
    }
  }
}

bool HoldsWorkDir(RunContext& run, std::string_view dir) {
  return FindHeld(run, dir) != run.HeldWorkDirs.end();
}

std::vector<std::string> WorkDirEntries(const RunContext& run, std::string_view dir) {
  std::vector<std::string> names;
  dos::FindSearch search;
  dos::SearchRec entry;
  dos::IoResult result = search.First(
      run.dos, std::string(dir) + "\\*.*",
      dos::kAttrArchive | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrDirectory, entry);
  if (result != dos::kOk && result != dos::kNoMoreFiles) return {std::string(dir)};
  for (; result == dos::kOk; result = search.Next(entry)) {
    if (entry.host_name != dos::kHeldDirectoryMark) names.push_back(entry.name);
  }
  return names;
}

void RemoveWorkDir(RunContext& run, std::string_view dir) {
  // Only a directory this run made and holds is ever emptied: one held by another node, one
  // of the SysOp's, or a link in its place is left alone like a missing directory.
  const auto held = FindHeld(run, dir);
  if (held == run.HeldWorkDirs.end()) return;
  std::uint8_t attributes = 0;
  if (run.dos.GetAttributes(dir, attributes) != dos::kOk ||
      (attributes & dos::kAttrDirectory) == 0) {
    return;
  }

  const dos::CurrentDirectoryGuard restore_current(run.dos);
  if (run.dos.ChangeDirectory(dir, dos::DriveChange::kFollowPath) != dos::kOk) return;

  // The search takes the entries when it starts, so erasing them does not disturb it.
  dos::FindSearch search;
  dos::SearchRec found;
  // Hidden entries too: a member named ".E.COM" must not outlive the run.
  for (dos::IoResult more =
           search.First(run.dos, "*.*", dos::kAttrArchive | dos::kAttrHidden, found);
       more == dos::kOk; more = search.Next(found)) {
    // The mark goes last, with the directory, so that no other run takes it for somebody
    // else's meanwhile.
    if (found.host_name == dos::kHeldDirectoryMark) continue;
    if (NamesEntryHere(found.host_name)) WipeEntry(run, found);
  }

  run.dos.ChangeDirectory("..", dos::DriveChange::kFollowPath);
  const dos::IoResult removed = held->RemoveAndRelease();
  if (removed != dos::kOk) {
    ReportError(run, removed, " [" + std::string{dir} + "] Error Deleting Directory");
    run.ScanExitCode = removed;
  } else {
    run.HeldWorkDirs.erase(held);
    RefreshStatus(run);
    SayLine(run, "Directory " + std::string{dir} + " Successfully Removed");
  }
}

std::string DosFolded(std::string_view name) {
  std::string folded = UpperCase(name);
  while (!folded.empty() && (folded.back() == '.' || folded.back() == ' ')) folded.pop_back();
  return folded;
}

}  // namespace kelvane::scanner
