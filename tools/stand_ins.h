#pragma once
// The DOS programs the scanner starts, each taking the command tail the scanner builds.

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::tools {

/// Runs the stand-in called `program_name` (any case, with or without its extension, such as
/// "PKUNZIP.EXE" or "arj") with the arguments of its command tail, and returns the exit code:
/// 0 for success and 1 for failure (SCAN.EXE: 0 clean, 1 virus, 2 scan failed). An unknown
/// name returns 1.
int RunStandIn(std::string_view program_name, const std::vector<std::string>& args);

}  // namespace kelvane::tools
