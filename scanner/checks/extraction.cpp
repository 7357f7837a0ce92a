// Not built yet: the stages of this file do nothing until they are written.
#include "scanner/checks/extraction.h"

namespace kelvane::scanner {

void ExtractArchive(RunContext&, std::string_view, std::string_view) {}

}  // namespace kelvane::scanner
