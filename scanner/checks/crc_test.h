#pragma once
// The CRC test with the archivers, and the copy and wipe helpers shared with the virus stages.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/checks/archive_kind.h"
#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The CRC stage: lets the upload's archiver test it; a damaged archive ends the run.
void TestArchiveCrc(RunContext& run);
/// Copies the upload to BadCrcDir and sends the caller the BAD-CRC text file.
void SaveBadCrcUpload(RunContext& run);
/// Copies a file in 4096-byte blocks. True when the copy is complete (same size as the source);
/// a failure is reported in the error file and leaves no partial destination.
bool CopyFile(RunContext& run, std::string_view source, std::string_view destination);
/// Empties and erases a file; ScanExitCode := 0 when it was erased. Silent when it cannot be
/// opened.
void WipeFile(RunContext& run, std::string_view path);

}  // namespace kelvane::scanner
