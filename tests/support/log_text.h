#pragma once
// The texts of the logs and screens as the tests build and compare them.

#include <cstddef>
#include <string>

namespace kelvane::test {

/// TAG's colour code n (byte 03h and the digit) as the log holds it.
inline std::string Cc(int n) {
  return std::string{'\x03', static_cast<char>('0' + n)};
}

/// How often `needle` occurs in `haystack`, without overlaps.
inline int CountOf(const std::string& haystack, const std::string& needle) {
  int count = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

/// The text without its trailing blanks.
inline std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

/// Control bytes spelled out (colour codes as ^Cn, others as \xNN, CR dropped), so that a
/// failure message shows the colour codes and beeps.
inline std::string Visible(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch == 0x03 && i + 1 < text.size()) {
      out += "^C";
      out += text[++i];
    } else if (ch == '\n' || (ch >= 0x20 && ch < 0x7F)) {
      out += static_cast<char>(ch);
    } else if (ch != '\r') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

}  // namespace kelvane::test
