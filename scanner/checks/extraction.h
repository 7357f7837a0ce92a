#pragma once
// Unpacking an archive into a directory with its own archiver.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Unpacks the archive at `archive_path` into `target_dir` (no trailing backslash).
void ExtractArchive(RunContext& run, std::string_view archive_path, std::string_view target_dir);

}  // namespace kelvane::scanner
