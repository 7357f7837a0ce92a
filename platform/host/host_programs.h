#pragma once
// Programs of the host itself (not DOS programs): where a name is found on a host PATH.

#include <optional>
#include <string>
#include <string_view>

namespace kelvane::host {

/// The directories a program with no PATH, or an empty one, has its tools looked up in.
inline constexpr std::string_view kSystemProgramPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

/// The first executable regular file `name` (a bare name, no "/") in the ":"-separated
/// absolute directories of `path_value`, as a host path; kSystemProgramPath stands in for an
/// unset or empty `path_value`, and relative entries are passed over. nullopt when none holds
/// it.
std::optional<std::string> FindHostProgram(std::string_view name,
                                           std::optional<std::string_view> path_value);

}  // namespace kelvane::host
