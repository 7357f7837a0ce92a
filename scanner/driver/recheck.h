#pragma once
// `kelvn690 --recheck`: every upload in the hold directory through the checks once more. One
// that now passes goes back into its directory under its own name and its listing is updated;
// the others stay held.

#include <functional>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Where the recheck writes its line per held upload (the program's stdout).
using RecheckOutput = std::function<void(std::string_view line)>;

/// Runs the recheck from the scanner's start directory (the current directory, which holds
/// KELVN690.DAT) and writes one line per held upload to `out`: "released", "kept" with why, or
/// "not checked". Returns 0 when every held upload was released (or none was held), 3 when
/// one stays held, 2 without KELVN690.DAT.
int RecheckHeldUploads(const RunServices& services, const RecheckOutput& out);

}  // namespace kelvane::scanner
