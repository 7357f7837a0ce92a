#include "scanner/core/end_of_run.h"

#include "scanner/core/process_end.h"

namespace kelvane::scanner {

void SetCursorShape(RunContext& run, std::uint8_t start_line, std::uint8_t end_line) {
  run.screen.SetCursorShape(start_line, end_line);
}

void HideCursor(RunContext& run) {
  SetCursorShape(run, 14, 0);
}

void NormalCursor(RunContext& run) {
  SetCursorShape(run, 6, 7);
}

// Not built yet: the closing steps come with the end-of-run stage.
void EndOfRun(RunContext& run) {
  NormalCursor(run);
  run.dos.ChangeDirectory(run.StartDir);
  run.screen.SetTextAttr(0x0F);
  run.screen.ClrScr();
  EndProcess(run.ScanExitCode);
}

void ColdReboot(RunContext&) {
  EndProcessForReboot(24);
}

}  // namespace kelvane::scanner
