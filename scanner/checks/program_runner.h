#pragma once
// Finding and starting the external DOS programs and judging their return status.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Searches `name` as passed, then along the DOS PATH; the DOS path of the first regular file
/// found, or an empty string.
std::string FindProgram(RunContext& run, std::string_view name);
/// Starts `name` with the command tail `params` and reports failures; returns RunDosError,
/// else RunExitKind, else RunExitCode. 0 and RunOk cleared when the program is not found.
std::uint16_t RunProgram(RunContext& run, std::string_view name, std::string_view params);

}  // namespace kelvane::scanner
