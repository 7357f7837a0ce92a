/*
 * Puts the board's comment into a ZIP or ARJ upload by running an external program on the archive.
 * Both paths check the setting, the archive kind and the directory list before they open a stage,
 * so a false result can mean either "does not apply" or "failed". Once a stage is open, it is
 * finished on success and failure alike. They leave the program, its command tail and a failure's
 * code in the run context, but ZIP reports its own errors while ARJ relies on RunProgram and
 * RunOk.
 */
#include "scanner/transforms/comments.h"

#include <optional>
#include <string>

#include "common/pascal.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/archive_kind.h"
#include "scanner/core/program_runner.h"
#include "scanner/core/remote_output.h"
#include "scanner/core/status_screen.h"
#include "scanner/core/upload_files.h"
#include "scanner/transforms/utility_start.h"

namespace kelvane::scanner {
namespace {

constexpr std::string_view kCommentLabel = "Adding Archive Comments";

// Whether the upload's directory is one that gets comments; a missing list gives none.
bool InCommentDirectory(RunContext& run, std::string_view list_name) {
  const std::optional<std::vector<std::string>> lines = ReadListFile(run, list_name);
  return lines && ListsDirectory(*lines, run.UploadDir.view());
}

void AnnounceComment(RunContext& run, std::string_view kind_text, std::string_view name) {
  const std::string& board = run.cfg.BoardName.str();
  RefreshStatus(run);
  Say(run, "Adding \"" + board + "\" " + std::string(kind_text) + " to - " + std::string(name));
  RemoteLine(run, run.Ansi(1) + "Adding " + run.Ansi(7) + "\"" + board + run.Ansi(7) + "\"" +
                      run.Ansi(1) + " " + std::string(kind_text) + " to - " + run.Ansi(7) +
                      std::string(name));
}

// The comment file as ARJ gets it: a value without a drive names a file of the upload's own
// directory, so every area can carry its own text.
std::string ArjCommentFilePath(RunContext& run) {
  // "C:\LOGO.TXT" is used as it stands; "LOGO.TXT" with UploadDir "D:\UP\" becomes
  // "D:\UP\LOGO.TXT". No separator is added, so UploadDir has to end in its backslash.
  const std::string& configured = run.cfg.ArjCommentFile.str();
  if (configured.size() >= 2 && configured[1] == ':') return configured;
  const std::string path = run.UploadDir.str() + configured;
  run.cfg.ArjCommentFile = path;
  // The whole path, not the 128 characters the setting keeps: a cut one names another file.
  return path;
}

}  // namespace

bool ListsDirectory(const std::vector<std::string>& lines, std::string_view upload_dir) {
  for (const std::string& line : lines) {
    if (UpperCase(line) == upload_dir) return true;
  }
  return false;
}

bool AddZipComment(RunContext& run, std::string_view dir, std::string_view name) {
  const std::string archive = std::string(dir) + std::string(name);
  if (!run.cfg.ZipComments || ArchiveKind(archive) != kKindZip) return false;
  if (!InCommentDirectory(run, "ComntDir.lst")) return false;

  StageLabel(run, kCommentLabel, StageState::kRunning);
  AnnounceComment(run, "ZIPComment", name);
  run.ExtProgram = run.cfg.ZipCommentProgram.view();
  const std::string tail = run.cfg.ZipCommentSwitches.str() + " " + archive;
  run.ExtParams = tail;

  dos::ExecResult result;
  {
    // The utility may write straight into video memory.
    const pc::ScreenImage saved = run.screen.SaveImage();
    result = StartConfiguredUtility(run, run.ExtProgram.str(), tail);
    // Put back before any result is reported, so that restoring the old image cannot wipe out
    // those messages.
    run.screen.RestoreImage(saved);
  }

  bool added = false;
  // A failed start is sorted out first, since the status word describes a program that ran.
  // Success leaves ScanExitCode as it was.
  if (result.dos_error != dos::kOk) {
    ReportError(run, result.dos_error, " [ZIPcomment/DE] " + run.ExtProgram.str());
    run.ScanExitCode = result.dos_error;
  } else if (result.StatusWord() == 0) {
    LogLine(run, run.C(9) + "  ZIPLogo successfully added to " + run.C(2) + std::string(name));
    added = true;
  } else {
    ReportError(run, result.StatusWord(), " [ZIPcomment/KP] " + run.ExtProgram.str());
    run.ScanExitCode = result.StatusWord();
  }
  FinishStage(run, kCommentLabel, added ? StageState::kDone : StageState::kFailed);
  return added;
}

bool AddArjComment(RunContext& run, std::string_view dir, std::string_view name) {
  const std::string archive = std::string(dir) + std::string(name);
  if (!run.cfg.ArjComments || ArchiveKind(archive) != kKindArj) return false;
  if (!InCommentDirectory(run, "ComntDir.Lst")) return false;

  // Resolved only after the checks pass, because this call can rewrite the ArjCommentFile setting.
  const std::string comment_file = ArjCommentFilePath(run);
  StageLabel(run, kCommentLabel, StageState::kRunning);
  AnnounceComment(run, "ARJComment", name);
  run.ExtProgram = "ARJ.EXE";
  const std::string tail = "c  " + archive + " -z" + comment_file;
  run.ExtParams = tail;

  run.ScanExitCode = RunProgram(run, run.ExtProgram.str(), tail).Result();
  // RunOk is read after the run, so a zero result still counts as failed when RunOk is false by
  // then.
  const bool added = run.ScanExitCode == 0 && run.RunOk;
  if (added) {
    LogLine(run, run.C(9) + "  ARJLogo successfully added to " + run.C(2) + std::string(name));
  }
  FinishStage(run, kCommentLabel, added ? StageState::kDone : StageState::kFailed);
  return added;
}

}  // namespace kelvane::scanner
