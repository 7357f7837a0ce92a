/*
 * Brings the settings record from disk into run.cfg by search, open, read and decode, in that
 * order. Each step that fails reports its error and ends the process, so later steps rely on the
 * earlier ones having succeeded.
 */
#include "scanner/core/config_file.h"

#include <array>
#include <string>

#include "platform/dos/find.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/process_end.h"
#include "scanner/core/status_screen.h"

namespace kelvane::scanner {

void LoadConfigFile(RunContext& run) {
  const std::string path = run.StartDir.str() + "\\KELVN690.DAT";

  dos::FindSearch search;
  dos::SearchRec found;
  // Searching before opening gives a missing file its own screen and exit code 2, apart from other
  // open errors.
  if (search.First(run.dos, path, dos::kAttrReadOnly | dos::kAttrArchive, found) != dos::kOk) {
    ReportError(run, 2, " [KELVN690.DAT] File Not Found...");
    run.screen.GotoXY(1, 24);
    ShowNoConfigScreen(run);
    run.ScanExitCode = 2;
    EndProcess(2);
  }

  dos::RecordFile file;
  // The record size is the whole settings block, so record 0 is the file's first kScanConfigSize
  // bytes.
  const dos::IoResult opened = file.Open(run.dos, path, kScanConfigSize, dos::RecordAccess::kRead);
  if (opened != dos::kOk) {
    ReportError(run, opened, " [KELVN690.DAT] Error Opening File...");
    run.RunOk = false;
    EndProcess(opened);
  }

  std::array<std::uint8_t, kScanConfigSize> record{};
  const dos::IoResult read = file.Read(0, record);
  if (read != dos::kOk) {
    // A file shorter than one record holds no usable settings.
    file.Close();
    ReportError(run, read, " [KELVN690.DAT] Error Reading File...");
    run.RunOk = false;
    run.ScanExitCode = read;
    EndProcess(read);
  }
  // Decoded only after a full read, so run.cfg never takes values from a partial record.
  run.cfg = DecodeScanConfig(record);
  file.Close();
}

}  // namespace kelvane::scanner
