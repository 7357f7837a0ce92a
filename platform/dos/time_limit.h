#pragma once
// The time limit under which a started program runs, read from its setting's text by one rule,
// and the shorter limit a program gives the tools it starts in turn.

#include <chrono>
#include <optional>
#include <string_view>

namespace kelvane::dos {

/// The limit when the setting is missing or unreadable.
inline constexpr std::chrono::seconds kDefaultTimeLimit{600};

/// The limit a setting's text names: decimal digits only, 1 to 999999999 seconds. Unset, empty,
/// zero, signed, blank-padded or any other text gives kDefaultTimeLimit.
std::chrono::seconds TimeLimitFromSetting(std::optional<std::string_view> text);

/// The limit a program that itself runs under `outer` gives the tool it starts: short enough
/// that, after killing a tool that reached it, the program can still remove what the tool left
/// before `outer` ends it in turn. A quarter of `outer`, but never more than 10 s, is kept back.
std::chrono::milliseconds InnerTimeLimit(std::chrono::milliseconds outer);

}  // namespace kelvane::dos
