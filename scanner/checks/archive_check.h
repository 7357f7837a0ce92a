#pragma once
// The CRC test with the archivers.

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The CRC stage: lets the upload's archiver test it. A damaged archive is copied to BadCrcDir,
/// wiped from the upload directory when the copy is complete, and the run ends (EndOfRun).
/// A tester that did not run or ended abnormally only clears RunOk; the upload stays.
void TestArchiveCrc(RunContext& run);
/// Copies the upload to BadCrcDir and sends the caller the BAD-CRC text file. True when the
/// copy is complete, so that the upload may be wiped.
bool SaveBadCrcUpload(RunContext& run);

}  // namespace kelvane::scanner
