#pragma once
// TAG's STATUS.DAT (where GFILES is) and the caller's record of USER.LST.

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Sets GfilesDir from STATUS.DAT, UserListPath, and the uploader data from the caller's
/// USER.LST record (fallbacks "UnKnown User", SL and DSL 0). Ends the process when STATUS.DAT
/// is missing or STATUS.DAT or USER.LST cannot be opened.
void ReadTagFiles(RunContext& run);

}  // namespace kelvane::scanner
