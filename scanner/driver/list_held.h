#pragma once
// `kelvn690 --list-held`: what sits out of the file areas (VirusDir, BadCrcDir, the hold
// directory), each file with what its note says, so that a SysOp needs not know where the
// drive map put them.

#include <functional>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Where the listing writes its lines (the program's stdout).
using HeldListOutput = std::function<void(std::string_view line)>;

/// Lists, from the scanner's start directory (the current directory, which holds
/// KELVN690.DAT), VirusDir, BadCrcDir and the hold directory: a heading per directory with its
/// DOS and host paths, then a block per file: its DOS path, then from its note the time, the
/// area and DIR file, the user, the name it was uploaded as, the kind and each reason and
/// finding; "no note" for a file without one. Returns 0; 2 without KELVN690.DAT.
int ListHeldFiles(const RunServices& services, const HeldListOutput& out);

}  // namespace kelvane::scanner
