#include "scanner/core/work_dirs.h"

#include <string>

#include "platform/dos/attributes.h"
#include "platform/dos/find.h"
#include "scanner/checks/archive_kind.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/process_end.h"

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
  const std::string& name = entry.name;
  if (entry.attr != dos::kAttrArchive) run.dos.SetAttributes(name, dos::kAttrArchive);
  dos::RecordFile file;
  if (file.Create(run.dos, name, 1) == dos::kOk) file.Close();
  run.dos.Erase(name);
}

void SayCreated(RunContext& run, std::string_view dir) {
  RefreshStatus(run);
  Say(run, std::string{dir} + " created...");
}

}  // namespace

void CheckUpload(RunContext& run) {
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

  const std::uint8_t kind = ArchiveKind(upload);
  if (kind <= kKindZoo) {
    run.UploadNotArchive = false;
  } else if (kind == kKindGif) {
    run.UploadIsGif = true;
  } else {
    run.UploadNotArchive = true;
  }
}

void CreateWorkDir(RunContext& run, std::string_view dir) {
  if (run.dos.MakeDirectory(dir) == dos::kOk) {
    SayCreated(run, dir);
    return;
  }
  // The quarantine directories persist between runs; an existing one is left as it is.
  if (dir == run.cfg.BadCrcDir.str() || dir == run.cfg.VirusDir.str()) return;

  // Anything else in the way is a work directory left over from an aborted run.
  RemoveWorkDir(run, dir);
  const dos::IoResult second = run.dos.MakeDirectory(dir);
  if (second == dos::kOk) SayCreated(run, dir);
  run.ScanExitCode = second;
  if (second != dos::kOk) {
    ReportError(run, second, " [" + std::string{dir} + "] Error Creating Directory...");
  }
}

void RemoveWorkDir(RunContext& run, std::string_view dir) {
  // Entering a symbolic link would empty the directory it points at, outside the work
  // directory; a link (or a file) in its place is left alone like a missing directory.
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
    if (NamesEntryHere(found.name)) WipeEntry(run, found);
  }

  run.dos.ChangeDirectory("..", dos::DriveChange::kFollowPath);
  const dos::IoResult removed = run.dos.RemoveDirectory(dir);
  if (removed != dos::kOk) {
    ReportError(run, removed, " [" + std::string{dir} + "] Error Deleting Directory");
    run.ScanExitCode = removed;
  } else {
    RefreshStatus(run);
    SayLine(run, "Directory " + std::string{dir} + " Successfully Removed");
  }
}

}  // namespace kelvane::scanner
