#pragma once
// Turbo Pascal's number and text conventions, as the programs' texts rely on them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

/// Pascal's Val into a 16-bit Integer: leading blanks are skipped, then an optional + or -
/// and decimal digits. Anything after the digits (trailing blanks too), no digit at all, or
/// a value outside -32768..32767 gives nullopt.
std::optional<std::int16_t> ParseInt16(std::string_view text);

/// Pascal's Val into a 32-bit LongInt, with the rules of ParseInt16 and the 32-bit range.
std::optional<std::int32_t> ParseInt32(std::string_view text);

/// The text with the letters a to z upper-cased; every other byte (CP437 letters included)
/// stays as it is.
std::string UpperCase(std::string_view text);

/// The number in decimal, with no leading blanks or zeros and a minus sign when negative.
std::string DecimalText(std::int32_t value);

}  // namespace kelvane
