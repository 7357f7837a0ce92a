/*
 * Polls for a termination request, so a stop takes effect where this is called; a verdict already
 * reached is not overwritten as unverified.
 */
#include "scanner/core/termination_check.h"

#include "platform/dos/termination.h"
#include "scanner/core/end_of_run.h"

namespace kelvane::scanner {

bool VerdictReached(const RunContext& run) {
  return run.VerdictGiven || run.VirusHandled;
}

void EndIfTerminated(RunContext& run) {
  if (!dos::TerminationRequested()) return;
  if (!VerdictReached(run)) FailUnverified(run, "The run was terminated before the scan finished");
  EndOfRun(run);
}

}  // namespace kelvane::scanner
