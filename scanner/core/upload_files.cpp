#include "scanner/core/upload_files.h"

#include "common/text_lines.h"
#include "platform/dos/files.h"

namespace kelvane::scanner {
namespace {

constexpr std::size_t kMaxBase = 8;
constexpr std::size_t kMaxExtension = 3;

bool IsNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // No blank, quote, separator, wildcard, redirection or control character: nothing that a
  // command tail splits at or a path reads as structure.
  return std::string_view("$%-_@~!#&^(){}").find(c) != std::string_view::npos;
}

bool IsNamePart(std::string_view part, std::size_t max_length) {
  if (part.empty() || part.size() > max_length) return false;
  for (char c : part) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> ReadListFile(RunContext& run, std::string_view name) {
  const std::optional<std::string> bytes =
      dos::ReadWholeFile(run.dos, run.StartDir.str() + "\\" + std::string(name));
  if (!bytes) return std::nullopt;
  return SplitDosLines(*bytes);
}

bool IsPlainDosName(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return IsNamePart(name, kMaxBase);
  return IsNamePart(name.substr(0, dot), kMaxBase) &&
         IsNamePart(name.substr(dot + 1), kMaxExtension);
}

}  // namespace kelvane::scanner
