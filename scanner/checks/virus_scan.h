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
/// Logs a program missing from the PATH, clears RunOk and sets ScanExitCode to `code`.
void ReportNotOnPath(RunContext& run, std::string_view program, std::uint16_t code);

}  // namespace kelvane::scanner
