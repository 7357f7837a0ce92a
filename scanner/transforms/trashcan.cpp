// Not built yet: the stages of this file do nothing until they are written.
#include "scanner/transforms/trashcan.h"

namespace kelvane::scanner {

void AppendTrashCan(RunContext&) {}

}  // namespace kelvane::scanner
