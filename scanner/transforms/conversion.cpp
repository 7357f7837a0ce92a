// Not built yet: the stages of this file do nothing until they are written.
#include "scanner/transforms/conversion.h"

namespace kelvane::scanner {

void ConvertUpload(RunContext&) {}

}  // namespace kelvane::scanner
