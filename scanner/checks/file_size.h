#pragma once
// File sizes and the rough free-space check before unpacking.

#include <cstdint>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The file's size in bytes; 0 when it cannot be opened.
double FileSizeOf(RunContext& run, std::string_view path);

/// The drive number whose free space ShortOfSpace measures for `path`: its first letter A to N
/// (either case) gives 1 to 14; any other first character, or none, gives 0 (the current drive).
int SpaceDriveNumber(std::string_view path);

/// True when `free_bytes` is not more than `factor` times `size_bytes`.
bool SpaceIsShort(double free_bytes, double size_bytes, std::uint16_t factor);

/// True when the free space of the file system holding the path (of its drive,
/// SpaceDriveNumber, when the path cannot be resolved) is not more than factor times its size
/// (FileSizeOf). The current directory is the same afterwards.
bool ShortOfSpace(RunContext& run, std::string_view path, std::uint16_t factor);

}  // namespace kelvane::scanner
