#pragma once
// TAG's STATUS.DAT (where GFILES is) and the caller's record of USER.LST.

#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Sets GfilesDir from STATUS.DAT, UserListPath, and the uploader data from the caller's
/// USER.LST record (fallbacks "UnKnown User", SL and DSL 0). Ends the process when STATUS.DAT
/// is missing or STATUS.DAT or USER.LST cannot be opened.
void ReadTagFiles(RunContext& run);

/// Sets GfilesDir (and UserListPath) from STATUS.DAT alone, for a run without a caller. Ends
/// the process as ReadTagFiles does when STATUS.DAT is missing or cannot be read.
void ReadGfilesDir(RunContext& run);

/// A text a caller chose (his USER.LST fields, his DIR description) as it may go into the
/// SysOp's files: every control character but TAG's colour code (03h), and DEL, becomes '?',
/// so that it can neither end or forge a line nor reach a terminal as a command. Same length.
std::string CallerText(std::string_view text);

}  // namespace kelvane::scanner
