#pragma once
// The upload check and the work directories of the scanner.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Ends the process with exit code 2 when the upload is missing; otherwise classifies it
/// (UploadNotArchive, UploadIsGif).
void CheckUpload(RunContext& run);
/// Creates a directory for the scanner's use; a leftover work directory is emptied and made anew.
void CreateWorkDir(RunContext& run, std::string_view dir);
/// Empties a work directory of its files and removes it; nothing when it does not exist.
void RemoveWorkDir(RunContext& run, std::string_view dir);

}  // namespace kelvane::scanner
