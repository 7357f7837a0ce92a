// Not built yet: the stages of this file do nothing until they are written.
#include "scanner/core/work_dirs.h"

namespace kelvane::scanner {

void CheckUpload(RunContext&) {}
void CreateWorkDir(RunContext&, std::string_view) {}
void RemoveWorkDir(RunContext&, std::string_view) {}

}  // namespace kelvane::scanner
