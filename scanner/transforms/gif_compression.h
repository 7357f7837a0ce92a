#pragma once
// Shrinking GIF uploads with the configured GIF utility, or turning them into JPEG files.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The GIF stage, for a GIF upload with GIF compression on. With too little room (three times
/// the file's size or less free) it logs so and sets ScanExitCode 31. Otherwise it starts the
/// configured utility from its full path in UploadDir with " " + switches + " " + UploadName
/// (" -o" added to switches holding no "o", except for 2JPG) and writes the sizes before and
/// after straight into the log. In Gif2JpgMode UploadName becomes the .JPG name when the
/// utility returned 0 and a non-empty file of that name exists; otherwise it stays the GIF's.
/// Never changes RunOk.
void CompressGif(RunContext& run);

/// The log line on the sizes before and after a run that returned 0, for `name`.
std::string GifSizeLine(const RunContext& run, std::string_view name, std::int64_t size_before,
                        std::int64_t size_after);

}  // namespace kelvane::scanner
