#pragma once
// "--help" and "--version" for the programs, answered before anything else starts.

#include <optional>
#include <string_view>

namespace kelvane::host {

/// When the command line is exactly one parameter, "--help" or "--version", writes `usage` or
/// `version` to stdout and returns the exit code (0, or 1 when stdout could not take it).
/// Returns nullopt for every other command line, which is then the program's own.
std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::string_view usage,
                                    std::string_view version);

}  // namespace kelvane::host
