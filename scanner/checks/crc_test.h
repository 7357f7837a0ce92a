#pragma once
// The archive kind of a file name, the CRC test with the archivers, and the copy and wipe helpers.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Archive kind codes.
inline constexpr std::uint8_t kKindZip = 0, kKindPak = 1, kKindArc = 2, kKindLzh = 3, kKindArj = 4,
                              kKindZoo = 5, kKindOther = 6, kKindGif = 9;
/// The kind of a file name or path by the extension texts of its bare name.
std::uint8_t ArchiveKind(std::string_view name);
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
