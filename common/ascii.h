#pragma once
// DOS upper-casing, for every layer: a..z only; other bytes (CP437 included) are left alone.
// And one line of text from outside bytes: its control characters shown as '?'.

#include <string>
#include <string_view>

namespace kelvane {

/// `c` upper-cased if it is a..z.
constexpr char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

/// The upper-cased copy of `text`.
inline std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

/// `text` with every control character (below 0x20, and DEL) as '?': a name or a reason from
/// an upload can then add no line, field or escape to a file or a terminal it is written to.
inline std::string ControlsShownAsQuestionMarks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return out;
}

}  // namespace kelvane
