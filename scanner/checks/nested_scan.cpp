// Not built yet: the stages of this file do nothing until they are written.
#include "scanner/checks/nested_scan.h"

namespace kelvane::scanner {

void ScanForNestedArchives(RunContext&) {}
void ScanNestedArchive(RunContext&, std::string_view) {}

}  // namespace kelvane::scanner
