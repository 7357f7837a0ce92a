#pragma once
// The status screen and its two error screens, the stage-label column, the multitasker check,
// the free-space field and the banner the caller sees first.

#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Copies the status screen into video memory (the cursor and colours stay).
void ShowStatusScreen(RunContext& run);
/// Copies the configuration-missing screen.
void ShowNoConfigScreen(RunContext& run);
/// Copies the invalid-command-line screen.
void ShowBadCommandScreen(RunContext& run);

/// How a stage label is drawn: while the stage works, when it passed, when it failed.
enum class StageState { kRunning, kDone, kFailed };

/// Writes `label` at column 4 of row StageRow in the colours of `state`.
void StageLabel(RunContext& run, std::string_view label, StageState state);
/// Moves StageRow to the next slot (RefreshStatus wraps it back to the top).
void AdvanceStageRow(RunContext& run);
/// The usual end of a labelled stage: the label in the colours of `state`, then the next slot.
void FinishStage(RunContext& run, std::string_view label, StageState state);

/// True when DESQview answers its set-date installation check.
bool DesqviewPresent(RunContext& run);
/// True when Windows in enhanced mode answers interrupt 2Fh function 1600h.
bool WindowsPresent(RunContext& run);
/// Sets MultitaskerText and the console's direct-video switch.
void DetectMultitasker(RunContext& run);

/// Writes the free space of UploadDir's drive at 52,15; "Unknown" when the directory cannot be
/// made current. The current directory is the same afterwards.
void ShowFreeSpace(RunContext& run);

/// Sends the caller the version banner.
void ShowCallerBanner(RunContext& run);

}  // namespace kelvane::scanner
