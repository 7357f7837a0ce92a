// Not built yet: the stages of this file do nothing until they are written.
#include "scanner/transforms/dir_listing.h"

namespace kelvane::scanner {

std::string PadName83(std::string_view name, char) {
  return std::string(name);
}
std::string BaseName(std::string_view name) {
  return std::string(name.substr(0, name.find(46)));
}
bool ReadDirEntry(RunContext&, std::string_view, std::string_view, std::string_view) {
  return false;
}
bool UpdateDirEntry(RunContext&, std::string_view, std::string_view, std::string_view) {
  return false;
}

}  // namespace kelvane::scanner
