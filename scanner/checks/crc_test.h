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
/// Copies a file in 4096-byte blocks into a new file: an existing destination is never replaced
/// (several nodes quarantine into one directory) and a copy never reads and writes one file.
/// True when the copy is complete (same size as the source). A source that cannot be opened,
/// a destination that exists or cannot be created, a source and destination that are one file
/// (another spelling, a link), and a short copy get an error-file entry naming both paths; a
/// short copy is erased.
bool CopyFile(RunContext& run, std::string_view source, std::string_view destination);
/// The path in quarantine directory `dir` for an upload called `name`: dir\name when no entry
/// of that name is there, otherwise the first free one of NAME.001 .. NAME.999 (DOS 8.3, the
/// base name kept). Only looks; CopyToQuarantine takes the name exclusively.
std::string QuarantinePath(RunContext& run, std::string_view dir, std::string_view name);
/// Copies the upload into quarantine directory `dir` under `destination` (from QuarantinePath),
/// or under the next free name when another node took that one meanwhile (logged, and
/// `destination` updated). Refused, with an error-file entry, when `dir` is the upload
/// directory itself under any spelling. True when a complete copy exists.
bool CopyToQuarantine(RunContext& run, std::string_view dir, std::string& destination);
/// Logs that the upload stays where it is because its copy to `destination` is not complete,
/// so that the log never claims a move that did not happen.
void LogUploadKept(RunContext& run, std::string_view destination);
/// Empties and erases a file; ScanExitCode := 0 when it was erased, an error-file entry when
/// the erase failed. Silent when it cannot be opened.
void WipeFile(RunContext& run, std::string_view path);

}  // namespace kelvane::scanner
