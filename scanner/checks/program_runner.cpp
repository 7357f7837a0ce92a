// Not built yet: the stages of this file do nothing until they are written.
#include "scanner/checks/program_runner.h"

namespace kelvane::scanner {

std::string FindProgram(RunContext&, std::string_view) {
  return {};
}
std::uint16_t RunProgram(RunContext&, std::string_view, std::string_view) {
  return 0;
}

}  // namespace kelvane::scanner
