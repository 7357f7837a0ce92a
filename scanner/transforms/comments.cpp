// Not built yet: the stages of this file do nothing until they are written.
#include "scanner/transforms/comments.h"

namespace kelvane::scanner {

bool AddZipComment(RunContext&, std::string_view, std::string_view) {
  return false;
}
bool AddArjComment(RunContext&, std::string_view, std::string_view) {
  return false;
}

}  // namespace kelvane::scanner
