// Not built yet: the stages of this file do nothing until they are written.
#include "scanner/checks/virus_scan.h"

namespace kelvane::scanner {

void ScanForViruses(RunContext&) {}
void HandleScanResult(RunContext&) {}
void ReportNotOnPath(RunContext&, std::string_view, std::uint16_t) {}

}  // namespace kelvane::scanner
