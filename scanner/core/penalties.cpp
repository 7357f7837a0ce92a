// Not built yet: the stages of this file do nothing until they are written.
#include "scanner/core/penalties.h"

namespace kelvane::scanner {

void UpdateVirusBulletin(RunContext&) {}
void AdjustUserLevels(RunContext&) {}

}  // namespace kelvane::scanner
