#pragma once
// Operations on the upload's files and on the list files beside the scanner, used by the
// checks and the transforms alike.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The lines of the list file `name` in StartDir (each cut to 255 characters, case kept), or
/// nullopt when it cannot be opened.
std::optional<std::vector<std::string>> ReadListFile(RunContext& run, std::string_view name);

/// True for a name that may go into a path or a command tail as one file of one directory: a
/// base of 1 to 8 and an optional extension of 1 to 3 characters, each a letter, digit or one
/// of $ % - _ @ ~ ! # & ^ ( ) { }. No drive, separator, blank, quote, control character,
/// wildcard or second dot; no leading dot; never "." or "..".
bool IsPlainDosName(std::string_view name);

}  // namespace kelvane::scanner
