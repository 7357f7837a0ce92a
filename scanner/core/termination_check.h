#pragma once
// Where a run looks whether it has been asked to stop (SIGTERM from the BBS, say).

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Whether the upload has had its verdict (clean, infected or damaged).
bool VerdictReached(const RunContext& run);

/// When termination has been requested: a run without a verdict is marked unverified (the
/// upload stays where it is); either way the run goes to EndOfRun, which removes the work
/// directories, writes the closing lines and ends the process. Returns when nothing was asked.
void EndIfTerminated(RunContext& run);

}  // namespace kelvane::scanner
