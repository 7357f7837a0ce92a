// Not built yet: the stages of this file do nothing until they are written.
#include "scanner/transforms/gif_compression.h"

namespace kelvane::scanner {

void CompressGif(RunContext&) {}

}  // namespace kelvane::scanner
