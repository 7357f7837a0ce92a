#include "scanner/transforms/utility_start.h"

#include <string>

#include "common/pascal.h"
#include "scanner/checks/program_runner.h"
#include "scanner/core/activity_output.h"

namespace kelvane::scanner {

bool FitsCommandTail(std::string_view tail) {
  return tail.size() <= dos::kMaxCommandTail;
}

void ReportTailTooLong(RunContext& run, std::string_view program, std::string_view tail) {
  ReportError(run, kTailTooLongError,
              " [Command Tail Too Long] " + std::string(program) + " (" +
                  DecimalText(static_cast<std::int32_t>(tail.size())) + " characters)");
}

bool IsFullProgramPath(std::string_view path) {
  if (path.size() < 4 || path[1] != ':' || path[2] != '\\') return false;
  const char drive = path[0];
  return (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
}

dos::ExecResult StartConfiguredUtility(RunContext& run, std::string_view program,
                                       std::string_view tail) {
  dos::ExecResult refused;
  if (!IsFullProgramPath(program)) {
    refused.dos_error = dos::kFileNotFound;
    return refused;
  }
  if (!FitsCommandTail(tail)) {
    ReportTailTooLong(run, program, tail);
    refused.dos_error = kTailTooLongError;
    return refused;
  }
  return StartProgram(run, program, tail);
}

}  // namespace kelvane::scanner
