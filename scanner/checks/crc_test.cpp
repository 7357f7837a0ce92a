// Not built yet: the stages of this file do nothing until they are written.
#include "scanner/checks/crc_test.h"

namespace kelvane::scanner {

void TestArchiveCrc(RunContext&) {}
void SaveBadCrcUpload(RunContext&) {}
bool CopyFile(RunContext&, std::string_view, std::string_view) {
  return false;
}
void WipeFile(RunContext&, std::string_view) {}

}  // namespace kelvane::scanner
