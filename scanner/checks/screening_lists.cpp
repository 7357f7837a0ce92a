#include "scanner/checks/screening_lists.h"

#include <optional>
#include <vector>

#include "common/pascal.h"
#include "common/text_lines.h"
#include "platform/dos/files.h"
#include "platform/dos/find.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/process_end.h"
#include "scanner/core/remote_output.h"
#include "scanner/core/status_screen.h"
#include "scanner/core/upload_files.h"

namespace kelvane::scanner {
namespace {

constexpr std::string_view kTrashDelLabel = " Scanning Kv-Trash.Del! ";
constexpr std::string_view kTrashCanLabel = " Scanning Kv-Trash.Can! ";

// Whether the current directory is the one the stage meant to search. A stage that could not
// enter its directory must not list or delete the files of whatever directory is current.
enum class InDirectory { kYes, kNo };

// The ordinary files of the current directory (read-only included; no hidden files or
// directories) that match one list line, in the order the directory search returns them. A
// line naming a drive or a directory is no valid entry and matches nothing: the search stays
// in the one directory of the stage.
std::vector<std::string> MatchingFiles(RunContext& run, std::string_view pattern,
                                       InDirectory in_directory) {
  std::vector<std::string> names;
  if (in_directory == InDirectory::kNo || pattern.empty() ||
      pattern.find_first_of(":\\/") != std::string_view::npos) {
    return names;
  }
  dos::FindSearch search;
  dos::SearchRec found;
  for (dos::IoResult result = search.First(run.dos, pattern, dos::kAttrArchive, found);
       result == dos::kOk; result = search.Next(found)) {
    names.push_back(found.name);
  }
  return names;
}

}  // namespace

void NoScanCheck(RunContext& run) {
  const std::optional<std::vector<std::string>> lines = ReadListFile(run, "NoScan.Lst");
  if (!lines) return;
  Say(run, kLineEnd);
  RefreshStatus(run);
  Say(run, "Scanning The NoScan.Lst, Please Wait...");
  for (const std::string& line : *lines) {
    if (UpperCase(line) != run.UploadDir.view()) continue;
    RefreshStatus(run);
    SayLine(run, run.UploadDir.str() + " Found in the NoScan.Lst file, Aborting");
    LogLine(run, run.C(0) + "VersionNumber");
    LogLine(run, "  " + run.C(3) + "NoScan.Lst Match Found. UpLoad Directory Not Processed");
    Say(run, kLineEnd);
    EndProcess(0);
  }
  Say(run, " All Done!");
}

void TrashDelScan(RunContext& run) {
  if (!run.cfg.UseTrashDel) return;
  run.dos.ChangeDirectory(run.StartDir);
  const std::optional<std::vector<std::string>> lines = ReadListFile(run, "KV-TRASH.DEL");
  if (!lines) {
    RefreshStatus(run);
    Say(run, "KV-TRASH.DEL not found... Continuing...");
    return;
  }
  StageLabel(run, kTrashDelLabel, StageState::kRunning);
  RefreshStatus(run);
  SayLine(run, "Scanning the Kv-Trash.Del File, Please Wait... ");
  RemoteLine(run,
             run.Ansi(1) + "Scanning for \"Unwanted Files\"." + run.Ansi(3) + " Please Wait... ");

  // The current directory stays at the upload directory after the stage; the end of the run
  // makes the start directory current again.
  const InDirectory in_upload_dir =
      run.dos.ChangeDirectory(dos::WithoutTrailingBackslash(run.UploadDir)) == dos::kOk
          ? InDirectory::kYes
          : InDirectory::kNo;
  for (const std::string& line : *lines) {
    RemoteText(run, run.Ansi(6) + "*");
    for (const std::string& name : MatchingFiles(run, UpperCase(line), in_upload_dir)) {
      // Joined to the upload directory, any other name could name a file outside it.
      if (!IsPlainDosName(name)) continue;
      LogLine(run, run.C(3) + "  Match found while scanning the KV-TRASH.DEL file " + run.C(7) +
                       ":" + run.C(9) + name);
      WipeFile(run, run.UploadDir.str() + name);
    }
  }
  RemoteLine(run, "");
  FinishStage(run, kTrashDelLabel, StageState::kDone);
}

void TrashCanScan(RunContext& run) {
  // Only archives of a known kind were unpacked into the work directory.
  if (run.UploadIsGif || run.UploadNotArchive) return;
  const std::optional<std::vector<std::string>> lines = ReadListFile(run, "KV-TRASH.CAN");
  if (!lines) {
    RefreshStatus(run);
    Say(run, "KV-TRASH.CAN not found... Continuing...");
    return;
  }
  const dos::CurrentDirectoryGuard keeper(run.dos);
  StageLabel(run, kTrashCanLabel, StageState::kRunning);
  RefreshStatus(run);
  Say(run, "Scanning the Kv-Trash.Can file, Please Wait...");
  RemoteLine(run, run.Ansi(1) + "Scanning the \"BAD FILE\" listing...");

  // The stage also runs after a failure that came before the work directory was made.
  const InDirectory in_work_dir =
      run.dos.ChangeDirectory(run.cfg.WorkDir) == dos::kOk ? InDirectory::kYes : InDirectory::kNo;
  for (const std::string& line : *lines) {
    RemoteText(run, run.Ansi(6) + "*");
    for (const std::string& name : MatchingFiles(run, UpperCase(line), in_work_dir)) {
      TrashCanAlert(run, name);
    }
  }
  RemoteLine(run, " ");
  FinishStage(run, kTrashCanLabel, StageState::kDone);
}

void TrashCanAlert(RunContext& run, std::string_view found_name) {
  const Str<75> name(found_name);
  RefreshStatus(run);
  Say(run, "Match found: " + name.str() + " Read your " + run.cfg.LogFile.str());
  LogLine(run, run.C(3) + "  Match found while scanning the KV-TRASH.CAN file" + run.C(7) + ":" +
                   run.C(9) + name.str());
}

}  // namespace kelvane::scanner
