#pragma once
// Loading KELVN690.DAT from the start directory into the working settings.

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Reads record 0 of StartDir\KELVN690.DAT into run.cfg. Ends the process when the file is
/// missing (2, with the configuration-missing screen), cannot be opened (the I/O result) or is
/// shorter than one record (100).
void LoadConfigFile(RunContext& run);

}  // namespace kelvane::scanner
