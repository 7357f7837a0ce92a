// Not built yet: the stages of this file do nothing until they are written.
#include "scanner/checks/screening_lists.h"

namespace kelvane::scanner {

void NoScanCheck(RunContext&) {}
void TrashDelScan(RunContext&) {}
void TrashCanScan(RunContext&) {}
void TrashCanAlert(RunContext&, std::string_view) {}

}  // namespace kelvane::scanner
