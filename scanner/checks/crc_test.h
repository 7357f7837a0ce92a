#pragma once
// The CRC test with the archivers, and the copy and wipe helpers shared with the virus stages.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/checks/archive_kind.h"
#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The CRC stage: lets the upload's archiver test it. A damaged archive is copied to BadCrcDir,
/// wiped from the upload directory when the copy is complete, and the run ends (EndOfRun).
/// A tester that did not run or ended abnormally only clears RunOk; the upload stays.
void TestArchiveCrc(RunContext& run);
/// Copies the upload to BadCrcDir and sends the caller the BAD-CRC text file. True when the
/// copy is complete, so that the upload may be wiped.
bool SaveBadCrcUpload(RunContext& run);
/// Copies a file in 4096-byte blocks, replacing the destination. True when the copy is complete
/// (same size as the source). A source that cannot be opened, a destination that cannot be
/// created and a short copy get an error-file entry naming both paths; a short copy is erased.
bool CopyFile(RunContext& run, std::string_view source, std::string_view destination);
/// Logs that the upload stays where it is because its copy to `destination` is not complete,
/// so that the log never claims a move that did not happen.
void LogUploadKept(RunContext& run, std::string_view destination);
/// Empties and erases a file; ScanExitCode := 0 when it was erased, an error-file entry when
/// the erase failed. Silent when it cannot be opened.
void WipeFile(RunContext& run, std::string_view path);

}  // namespace kelvane::scanner
