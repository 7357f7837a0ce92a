#pragma once
// The virus scan of the upload and the verdict with quarantine and penalties.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Runs SCAN.EXE over the unpacked upload (or the upload itself); ends the run when SCAN.EXE
/// is missing or finds a virus.
void ScanForViruses(RunContext& run);
/// Acts on the verdict: quarantine and penalties after a virus, the clean report otherwise.
void HandleScanResult(RunContext& run);
/// Which stage found the virus: their log lines differ in blanks and colours.
enum class VirusLogStyle { kUploadScan, kNestedScan };
/// The virus verdict's quarantine: reports `detected_name` on the screen and in the log; then,
/// the first time in a run (VirusHandled), logs the move, copies the upload to VirusDir, wipes
/// it only when the copy is complete, sends YESVIRI and applies the switched-on penalties.
void QuarantineUpload(RunContext& run, std::string_view detected_name, VirusLogStyle style);
/// Logs a program missing from the PATH, clears RunOk and sets ScanExitCode to `code`.
void ReportNotOnPath(RunContext& run, std::string_view program, std::uint16_t code);

}  // namespace kelvane::scanner
