#include "scanner/core/status_screen.h"

#include <string>

#include "scanner/core/remote_output.h"
#include "scanner/core/screen_images.h"

namespace kelvane::scanner {
namespace {

constexpr std::uint8_t kStageRunning = 0x9E;  // yellow, blinking, on blue
constexpr std::uint8_t kStageDone = 0x17;     // light grey on blue
constexpr std::uint8_t kStageFailed = 0x14;   // red on blue

}  // namespace

void ShowStatusScreen(RunContext& run) {
  run.screen.ShowImage(StatusScreenImage());
}
void ShowNoConfigScreen(RunContext& run) {
  run.screen.ShowImage(NoConfigScreenImage());
}
void ShowBadCommandScreen(RunContext& run) {
  run.screen.ShowImage(BadCommandScreenImage());
}

void StageLabel(RunContext& run, std::string_view label, StageState state) {
  switch (state) {
    case StageState::kRunning:
      run.screen.SetTextAttr(kStageRunning);
      break;
    case StageState::kDone:
      run.screen.SetTextAttr(kStageDone);
      break;
    case StageState::kFailed:
      run.screen.SetTextAttr(kStageFailed);
      break;
  }
  // Past the last slot the column starts again at the top; row 20 is the activity box.
  if (run.StageRow > 18) run.StageRow = 2;
  run.screen.GotoXY(4, run.StageRow);
  run.screen.Write(label);
}

void AdvanceStageRow(RunContext& run) {
  run.StageRow = static_cast<std::int16_t>(run.StageRow + 2);
}

void FinishStage(RunContext& run, std::string_view label, StageState state) {
  StageLabel(run, label, state);
  AdvanceStageRow(run);
}

bool DesqviewPresent(RunContext& run) {
  // DESQview answers the impossible date "DESQ"; plain DOS rejects it with AL = FFh.
  return run.multitasker.SetDateCall(0x4445, 0x5351) != 0xFF;
}

bool WindowsPresent(RunContext& run) {
  const std::uint8_t al = run.multitasker.Int2F1600();
  return al != 0x00 && al != 0x80;
}

void DetectMultitasker(RunContext& run) {
  if (DesqviewPresent(run)) {
    run.MultitaskerText = " DESQview Detected";
    run.screen.SetDirectVideo(pc::DirectVideo::kOff);
  } else if (WindowsPresent(run)) {
    run.MultitaskerText = " WINDOWS Detected";
    run.screen.SetDirectVideo(pc::DirectVideo::kOff);
  } else {
    run.MultitaskerText = " None Detected";
    run.screen.SetDirectVideo(pc::DirectVideo::kOn);
  }
}

void ShowFreeSpace(RunContext& run) {
  // The figure of the file system that holds the upload directory, asked without making it
  // current (this runs before every message).
  const std::string upload_dir = dos::WithoutTrailingBackslash(run.UploadDir);
  std::uint8_t attributes = 0;
  const bool entered = run.dos.GetAttributes(upload_dir, attributes) == dos::kOk &&
                       (attributes & dos::kAttrDirectory) != 0;

  run.screen.TextColor(15);
  run.screen.TextBackground(3);
  run.screen.GotoXY(52, 15);
  run.screen.Write(std::string(26, ' '));
  run.screen.GotoXY(52, 15);
  if (entered) {
    run.screen.Write(std::to_string(run.dos.FreeSpaceAt(upload_dir)) + " Bytes!");
  } else {
    // The directory is missing (a wrong fourth parameter, say): nothing to measure.
    run.screen.Write("Unknown");
  }
}

void ShowCallerBanner(RunContext& run) {
  const std::string box_line(70, '\xCD');
  const std::string blanks5(5, ' ');
  for (int i = 0; i < 4; ++i) RemoteLine(run, "");
  RemoteLine(run, run.Ansi(7));
  RemoteLine(run, blanks5 + "\xC9" + box_line + "\xBB");
  RemoteLine(run, blanks5 + "\xBA" + " " + std::string(12, '\xB0') + std::string(4, ' ') +
                      "Kelvane Version 6.90 Standard 05/10/92" + std::string(4, ' ') +
                      std::string(10, '\xB0') + " " + "\xBA");
  RemoteLine(run, blanks5 + "\xBA" + " " + std::string(12, '\xB0') + std::string(46, '-') +
                      std::string(10, '\xB0') + " " + "\xBA");
  RemoteLine(run, blanks5 + "\xC8" + box_line + "\xBC");
  RemoteLine(run, run.Ansi(6) + std::string(15, ' ') +
                      "- Now \"Multi-Tasker\" and \"Multi-Node\" Compatible -");
  RemoteLine(run, "");
}

}  // namespace kelvane::scanner
