/*
 * Hands a utility to StartProgram only under a full path and answers any other with kFileNotFound,
 * which callers handle like a failed start.
 */
#include "scanner/transforms/utility_start.h"

#include <string>

#include "scanner/core/program_runner.h"

namespace kelvane::scanner {

dos::ExecResult StartConfiguredUtility(RunContext& run, std::string_view program,
                                       std::string_view tail) {
  dos::ExecResult refused;
  if (!IsFullDosPath(program)) {
    refused.dos_error = dos::kFileNotFound;
    return refused;
  }
  return StartProgram(run, program, tail).exec;
}

}  // namespace kelvane::scanner
