#pragma once
// Small text helpers shared by the DOS path code (internal to platform/dos).

#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"

namespace kelvane::dos::path_text {

using kelvane::UpperAscii;

/// Whether two names are equal without regard to case (a-z).
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

/// Splits at any of `separators`, dropping empty pieces and ".", folding ".." (never above the
/// start); the pieces are appended to `components`.
inline void FoldComponents(std::string_view path, std::string_view separators,
                           std::vector<std::string>& components) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(separators, start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    if (piece == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!piece.empty() && piece != ".") {
      components.emplace_back(piece);
    }
    start = end + 1;
  }
}

/// Joins components with `separator`.
inline std::string Join(const std::vector<std::string>& components, char separator) {
  std::string out;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) out += separator;
    out += components[i];
  }
  return out;
}

/// A host root and a name below it: "/" + "X" is "/X", "/a" + "X" is "/a/X".
inline std::string HostChild(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace kelvane::dos::path_text
