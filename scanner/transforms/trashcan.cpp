#include "scanner/transforms/trashcan.h"

#include <string>

#include "platform/dos/files.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/dir_listing.h"
#include "scanner/core/status_screen.h"

namespace kelvane::scanner {
namespace {

constexpr std::string_view kTrashCanLabel = "  Updating TrashCan.Fil  ";
constexpr int kShowAddedMs = 500;

}  // namespace

std::string TrashCanText(std::string_view configured) {
  std::string text(configured);
  // "^" and a digit select one of TAG's colours, "~" beeps at the caller.
  for (char& c : text) {
    if (c == '^') c = '\x03';
  }
  for (char& c : text) {
    if (c == '~') c = '\x07';
  }
  return text;
}

void AppendTrashCan(RunContext& run) {
  if (!run.cfg.AddToTrashcan) return;
  StageLabel(run, kTrashCanLabel, StageState::kRunning);
  const std::string& path = run.cfg.TrashcanFile.str();

  // TAG keeps the file; a missing one is not created here.
  dos::TextFile file;
  if (file.Append(run.dos, path) != dos::kOk) {
    LogLine(run, run.C(7) + "  Error locating " + path);
    FinishStage(run, kTrashCanLabel, StageState::kFailed);
    return;
  }
  run.cfg.TrashcanText = TrashCanText(run.cfg.TrashcanText.view());
  const std::string padded_base = BaseName(PadName83(run.UploadName, ' '));
  file.WriteLine(padded_base + "   " + run.cfg.TrashcanText.str());
  // The buffered line reaches the file in one write when it is closed; only then is it there.
  const dos::IoResult closed = file.Close();
  if (closed != dos::kOk) {
    ReportError(run, closed, " [Closing " + path + "] ");
    FinishStage(run, kTrashCanLabel, StageState::kFailed);
    return;
  }
  LogLine(run, run.C(2) + "  " + padded_base + ".???" + run.C(9) + " added to " + path);
  FinishStage(run, kTrashCanLabel, StageState::kDone);
  RefreshStatus(run);
  Say(run, run.UploadName.str() + " added to " + path);
  run.clock.Delay(kShowAddedMs);
}

}  // namespace kelvane::scanner
