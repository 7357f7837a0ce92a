#pragma once
// TAG's TRASHCAN.FIL: the upload's name is listed so that it cannot be uploaded again.

#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// With the TRASHCAN.FIL switch on, appends one line to the existing TrashcanFile: the upload's
/// base name padded with blanks to 8 characters, three blanks and TrashcanText with every "^"
/// made Ctrl-C and every "~" BEL. The file is never created or truncated, and the line goes in
/// as one write, since nodes share the file. A file that cannot be opened for appending gets
/// the "  Error locating " log line; one whose line could not be written an error-file entry.
/// Never changes RunOk.
void AppendTrashCan(RunContext& run);

/// TrashcanText with "^" replaced by Ctrl-C and "~" by BEL.
std::string TrashCanText(std::string_view configured);

}  // namespace kelvane::scanner
