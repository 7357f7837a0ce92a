#pragma once
// Files installed with the programs: the stand-in DOS programs beside the executable.

#include <optional>
#include <string>
#include <string_view>

namespace kelvane::host {

/// The host path of the stand-in DOS program `dos_name` ("COMMAND.COM") that belongs to this
/// executable: dosbin/ beside it (a build tree) or ../lib/kelvane/dosbin/ (an installed
/// tree), whichever holds it; nullopt when neither does.
std::optional<std::string> StandInProgramPath(std::string_view dos_name);

/// The host path of this executable, so that a program can start copies of itself; nullopt
/// when the host does not tell it.
std::optional<std::string> OwnProgramPath();

}  // namespace kelvane::host
