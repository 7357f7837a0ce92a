#include "scanner/checks/plain_names.h"

#include <cstddef>

namespace kelvane::scanner {
namespace {

constexpr std::size_t kMaxBase = 8;
constexpr std::size_t kMaxExtension = 3;

bool IsPlainChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // No blank, quote, separator, wildcard, redirection or control character: nothing that a
  // command tail splits at or a path reads as structure.
  return std::string_view{"$%-_@~!#&^(){}"}.find(c) != std::string_view::npos;
}

bool IsPlainPart(std::string_view part, std::size_t max_length) {
  if (part.empty() || part.size() > max_length) return false;
  for (char c : part) {
    if (!IsPlainChar(c)) return false;
  }
  return true;
}

}  // namespace

bool IsPlainDosName(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return IsPlainPart(name, kMaxBase);
  return IsPlainPart(name.substr(0, dot), kMaxBase) &&
         IsPlainPart(name.substr(dot + 1), kMaxExtension);
}

}  // namespace kelvane::scanner
