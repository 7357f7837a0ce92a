#pragma once
// DOS upper-casing, for every layer: a..z only; other bytes (CP437 included) are left alone.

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

}  // namespace kelvane
