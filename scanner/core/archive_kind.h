#pragma once
// The archive kind of an upload, told by the extension texts of its bare file name.

#include <cstdint>
#include <string_view>

namespace kelvane::scanner {

/// Archive kind codes: 0..5 are the archive kinds.
inline constexpr std::uint8_t kKindZip = 0, kKindPak = 1, kKindArc = 2, kKindLzh = 3, kKindArj = 4,
                              kKindZoo = 5, kKindOther = 6, kKindGif = 9;

/// The kind of a file name or path by the extension texts of its bare name.
std::uint8_t ArchiveKind(std::string_view name);

}  // namespace kelvane::scanner
