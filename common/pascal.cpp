/*
 * Turns text into integers of a bounded range and integers back into text. Both parsers run one
 * template that takes its range from the result type and reports a failed parse as nullopt.
 */
#include "common/pascal.h"

#include "common/ascii.h"

#include <charconv>
#include <limits>

namespace kelvane {

namespace {

template <class Int>
std::optional<Int> ParseDecimal(std::string_view text) {
  std::size_t pos = text.find_first_not_of(' ');
  if (pos == std::string_view::npos) return std::nullopt;
  bool negative = false;
  if (text[pos] == '+' || text[pos] == '-') {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos == text.size()) return std::nullopt;
  // The magnitude of the most negative value is one more than the largest positive one.
  const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<Int>::min())
                                      : std::numeric_limits<Int>::max();
  // Checked after each digit, the 64-bit sum stays close to the limit and cannot overflow. For 16
  // bits, "32768" exceeds 32767 and fails, while "-32768" just meets its limit of 32768.
  std::int64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<Int>(negative ? -magnitude : magnitude);
}

}  // namespace

std::optional<std::int16_t> ParseInt16(std::string_view text) {
  return ParseDecimal<std::int16_t>(text);
}

std::optional<std::int32_t> ParseInt32(std::string_view text) {
  return ParseDecimal<std::int32_t>(text);
}

std::string UpperCase(std::string_view text) {
  return UpperAscii(text);
}

std::string DecimalText(std::int32_t value) {
  // The longest result, -2147483648, takes 11 characters; to_chars adds no terminator, so the
  // length comes from ptr.
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace kelvane
