#pragma once
// TAG's DIR listing: the upload's record is read at start-up and rewritten at the end.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Name and extension with the name filled up to 8 characters with `pad` ("FILE    .ZIP").
std::string PadName83(std::string_view name, char pad);
/// The characters of name before its first ".".
std::string BaseName(std::string_view name);
/// Reads the upload's description from the DIR file; ends the process with 256 when the file
/// cannot be opened. True when the file was read and closed.
bool ReadDirEntry(RunContext& run, std::string_view dir, std::string_view name,
                  std::string_view dir_file_path);
/// Rewrites the upload's record with its current name and size, and with UploadDescription when
/// DescriptionFromArchive is set. True when written and closed.
bool UpdateDirEntry(RunContext& run, std::string_view dir, std::string_view name,
                    std::string_view dir_file_path);

}  // namespace kelvane::scanner
