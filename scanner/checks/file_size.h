#pragma once
// File sizes and the rough free-space check before unpacking.

#include <cstdint>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The file's size in bytes; 0 when it cannot be opened.
double FileSizeOf(RunContext& run, std::string_view path);

/// True when the free space of the path's drive is not more than factor times its size. The
/// drive is the path's first letter A to N; any other first character means the current drive.
bool ShortOfSpace(RunContext& run, std::string_view path, std::uint16_t factor);

}  // namespace kelvane::scanner
