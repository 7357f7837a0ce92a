#include "scanner/core/archive_kind.h"

#include <array>
#include <utility>

namespace kelvane::scanner {

std::uint8_t ArchiveKind(std::string_view name) {
  // Only the bare file name is judged: a dot in a directory name must not count.
  const std::size_t last_backslash = name.rfind('\\');
  if (last_backslash != std::string_view::npos) name.remove_prefix(last_backslash + 1);

  // Tested in this order and every match overwrites the kind, so when a name holds several
  // of these texts the last one in the list wins. The test is case-sensitive: upload names
  // arrive upper-cased.
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 8> kExtensionTexts = {{
      {".ARJ", kKindArj},
      {".GIF", kKindGif},
      {".ZIP", kKindZip},
      {".LZH", kKindLzh},
      {".ZOO", kKindZoo},
      {".PAK", kKindPak},
      {".ARC", kKindArc},
      {".ICE", kKindLzh},
  }};
  std::uint8_t kind = kKindOther;
  for (const auto& [text, text_kind] : kExtensionTexts) {
    if (name.find(text) != std::string_view::npos) kind = text_kind;
  }
  return kind;
}

}  // namespace kelvane::scanner
