#pragma once
// The virus scan of the upload and the verdict with quarantine and penalties.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scanner/core/program_runner.h"
#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Runs SCAN.EXE over the unpacked upload (or the upload itself); ends the run when SCAN.EXE
/// is missing or finds a virus. Sets ScanFinishedClean only when SCAN.EXE returned 0; a start
/// that failed or any other status leaves the upload unverified (FailUnverified).
void ScanForViruses(RunContext& run);
/// Acts on the verdict: quarantine and penalties after a virus; the clean report only when
/// ScanFinishedClean is set and the upload is not unverified; otherwise "Not Verified - " +
/// UploadName on the activity line and to the caller (and the upload marked unverified when no
/// stage has done so yet).
void HandleScanResult(RunContext& run);
/// The cause FailUnverified records for a SCAN.EXE status that is neither clean nor virus.
std::string ScannerErrorText(std::uint16_t status);
/// SCAN.EXE's return status: a normal end with exit code 1 means a virus; anything but 0 or 1
/// (other exit codes, or an abnormal end, 256 and up) means the scan itself failed.
inline constexpr std::uint16_t kScanStatusClean = 0;
inline constexpr std::uint16_t kScanStatusVirus = 1;

/// The label of the virus-scan stages.
inline constexpr std::string_view kVirusScanLabel = "Scanning for known VIRI!";

/// Starts SCAN.EXE over `target` (ExtParams, ExtProgram and FoundProgram set, the PATH
/// searched). Not found: logged, red label, the upload unverified, and the run ends. A start
/// that was refused: red label, the upload unverified, and nullopt. Otherwise the 16-bit return
/// status and what SCAN.EXE reported.
std::optional<ProgramEnd> RunVirusScanner(RunContext& run, std::string_view target);

/// Which stage found the virus: their log lines differ in blanks and colours.
enum class VirusLogStyle { kUploadScan, kNestedScan };
/// The virus verdict's quarantine: reports `detected_name` on the screen and in the log; then,
/// the first time in a run (VirusHandled), logs the move, copies the upload to VirusDir, wipes
/// it only when the copy is complete, sends YESVIRI and applies the switched-on penalties.
void QuarantineUpload(RunContext& run, std::string_view detected_name, VirusLogStyle style);
/// What SCAN.EXE's status said of what it scanned.
enum class ScanVerdict { kVirus, kFailed, kClean };
/// Acts on the return status of SCAN.EXE's run `scan` for `scanned_name` (the upload, or an inner
/// archive of it). A virus (status 1): VirusFound set, RunOk cleared, the upload quarantined
/// (QuarantineUpload with `style`) and ScanExitCode := status. Any other status but 0: the scan's
/// error logged and told to the caller, a red label, RunOk cleared, ScanExitCode := status and the
/// upload unverified. Status 0: nothing. Returns which of the three it was.
ScanVerdict ActOnScanStatus(RunContext& run, const ProgramEnd& scan, std::string_view scanned_name,
                            VirusLogStyle style);
/// Logs a program missing from the PATH, clears RunOk and sets ScanExitCode to `code`.
void ReportNotOnPath(RunContext& run, std::string_view program, std::uint16_t code);

}  // namespace kelvane::scanner
