#include "scanner/core/archive_kind.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/dos/files.h"

namespace kelvane::scanner {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool StartsWith(Bytes bytes, std::size_t at, std::string_view text) {
  return at + text.size() <= bytes.size() &&
         std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

std::uint16_t Le16(Bytes bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t Le32(Bytes bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint32_t Crc32(Bytes bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// An ARJ main header: its signature, a size arj accepts, and the CRC it carries over its bytes.
bool ArjHeaderAt(Bytes bytes, std::size_t at) {
  constexpr std::uint16_t kMaxHeaderBytes = 2600;
  if (at + 4 > bytes.size() || bytes[at] != 0x60 || bytes[at + 1] != 0xEA) return false;
  const std::uint16_t size = Le16(bytes, at + 2);
  if (size == 0 || size > kMaxHeaderBytes || at + 4 + size + 4 > bytes.size()) return false;
  return Crc32(bytes.subspan(at + 4, size)) == Le32(bytes, at + 4 + size);
}

// The method text of an LHA member header: "-lh0-" to "-lh7-", "-lhd-", "-lzs-", "-lz4-",
// "-lz5-", "-pm0-" to "-pm2-".
bool LzhMethodAt(Bytes bytes, std::size_t at) {
  if (at + 5 > bytes.size() || bytes[at] != '-' || bytes[at + 4] != '-') return false;
  const std::string_view family(reinterpret_cast<const char*>(bytes.data() + at + 1), 2);
  const char variant = static_cast<char>(bytes[at + 3]);
  if (family == "lh") return (variant >= '0' && variant <= '7') || variant == 'd';
  if (family == "lz") return variant == 's' || variant == '4' || variant == '5';
  if (family == "pm") return variant >= '0' && variant <= '2';
  return false;
}

// LHA's CRC-16 over `bytes`, the two bytes at `zeroed` counted as zero (where the CRC itself
// is stored).
std::uint16_t Crc16(Bytes bytes, std::size_t zeroed) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t byte = i == zeroed || i == zeroed + 1 ? 0 : bytes[i];
    crc = static_cast<std::uint16_t>(crc ^ byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc >> 1) ^ (0xA001u & (0u - (crc & 1u))));
    }
  }
  return crc;
}

// A level-2 LHA header at `at` whose extended headers fill its stated size exactly and whose
// header CRC (extended header 0) matches: lha and jlha write one into every level-2 header,
// and together they rule out a chance match inside a program.
bool Level2HeaderAt(Bytes bytes, std::size_t at) {
  constexpr std::size_t kFirstExtension = 26;
  const std::size_t total = Le16(bytes, at);
  if (total < kFirstExtension || at + total > bytes.size()) return false;
  std::size_t crc_at = 0;
  std::size_t next = Le16(bytes, at + kFirstExtension - 2);
  std::size_t pos = at + kFirstExtension;
  while (next != 0) {
    // Each extended header: its type, its data, then the size of the next one.
    if (next < 3 || pos + next > at + total) return false;
    if (bytes[pos] == 0 && next == 5) crc_at = pos + 1;
    pos += next;
    next = Le16(bytes, pos - 2);
  }
  // One byte of padding may follow: lha adds it where the size would end in a zero byte.
  if (pos != at + total && pos + 1 != at + total) return false;
  if (crc_at == 0) return false;
  return Crc16(bytes.subspan(at, total), crc_at - at) == Le16(bytes, crc_at);
}

// An LHA member header at `at`. Levels 0 and 1 carry a checksum over the header, and level 2
// a CRC, which rule out a chance match; level 3 is taken at the start of a file only.
bool LzhHeaderAt(Bytes bytes, std::size_t at, bool at_start) {
  constexpr std::size_t kLevelOffset = 20;
  if (at + kLevelOffset + 1 > bytes.size() || !LzhMethodAt(bytes, at + 2)) return false;
  const std::uint8_t level = bytes[at + kLevelOffset];
  if (level == 2) return at_start || Level2HeaderAt(bytes, at);
  if (level == 3) return at_start;
  if (level > 1) return false;
  const std::size_t size = bytes[at];
  if (size < kLevelOffset || at + 2 + size > bytes.size()) return false;
  std::uint8_t sum = 0;
  for (std::size_t i = at + 2; i < at + 2 + size; ++i)
    sum = static_cast<std::uint8_t>(sum + bytes[i]);
  return sum == bytes[at + 1];
}

// An ARC or PAK member header: marker, a method ARC or PAK knows, a NUL-ended printable name.
bool ArcHeaderAt(Bytes bytes, std::size_t at, int& method) {
  constexpr std::size_t kNameBytes = 13;
  constexpr int kLastMethod = 11;
  if (at + 2 + kNameBytes > bytes.size() || bytes[at] != 0x1A) return false;
  method = bytes[at + 1];
  if (method < 1 || method > kLastMethod) return false;
  std::size_t length = 0;
  while (length < kNameBytes && bytes[at + 2 + length] != 0) {
    if (bytes[at + 2 + length] <= 0x20 || bytes[at + 2 + length] == 0x7F) return false;
    ++length;
  }
  return length > 0 && length < kNameBytes;
}

// A ZIP end record that ends the file exactly (after its comment): the archive behind whatever
// stands in front of it.
bool ZipEndRecordInTail(Bytes tail) {
  constexpr std::size_t kEndRecordBytes = 22;
  if (tail.size() < kEndRecordBytes) return false;
  for (std::size_t at = tail.size() - kEndRecordBytes + 1; at-- > 0;) {
    if (StartsWith(tail, at, "PK\x05\x06") &&
        at + kEndRecordBytes + Le16(tail, at + 20) == tail.size()) {
      return true;
    }
  }
  return false;
}

constexpr ContentKind Archive(std::uint8_t kind, std::string_view format) {
  return {ContentClass::kArchive, kind, format};
}

// The signatures a file can begin with, for the formats this system does not unpack itself.
std::optional<ContentKind> OtherFormatAtStart(Bytes head) {
  struct Signature {
    std::size_t at;
    std::string_view bytes;
    ContentClass what;
    std::string_view format;
  };
  using std::string_view_literals::operator""sv;
  static constexpr std::array<Signature, 13> kSignatures = {{
      {0, "\x1F\x8B"sv, ContentClass::kScannerOpens, "gzip"},
      {0, "BZh"sv, ContentClass::kScannerOpens, "bzip2"},
      {0,
       "\xFD"
       "7zXZ\x00"sv,
       ContentClass::kScannerOpens, "xz"},
      {0, "7z\xBC\xAF\x27\x1C"sv, ContentClass::kScannerOpens, "7z"},
      {0, "MSCF\x00\x00\x00\x00"sv, ContentClass::kScannerOpens, "CAB"},
      {257, "ustar"sv, ContentClass::kScannerOpens, "tar"},
      {0, "Rar!\x1A\x07"sv, ContentClass::kUnopenable, "RAR"},
      {7, "**ACE**"sv, ContentClass::kUnopenable, "ACE"},
      {0, "HLSQZ"sv, ContentClass::kUnopenable, "SQZ"},
      {0, "UC2\x1A"sv, ContentClass::kUnopenable, "UC2"},
      {0, "\x28\xB5\x2F\xFD"sv, ContentClass::kUnopenable, "zstd"},
      {0, "LZIP"sv, ContentClass::kUnopenable, "lzip"},
      {0, "\x04\x22\x4D\x18"sv, ContentClass::kUnopenable, "LZ4"},
  }};
  for (const Signature& signature : kSignatures) {
    if (StartsWith(head, signature.at, signature.bytes)) {
      return ContentKind{signature.what, kKindOther, signature.format};
    }
  }
  return std::nullopt;
}

// What a self-extractor carries behind its program: an ARJ, LZH, RAR or ACE archive somewhere
// in its first bytes (a ZIP is found by its end record).
std::optional<ContentKind> ArchiveBehindProgram(Bytes head) {
  using std::string_view_literals::operator""sv;
  for (std::size_t at = 2; at + 4 < head.size(); ++at) {
    if (ArjHeaderAt(head, at)) return Archive(kKindArj, "ARJ");
    if (LzhHeaderAt(head, at, false)) return Archive(kKindLzh, "LZH");
    if (StartsWith(head, at, "Rar!\x1A\x07"sv)) {
      return ContentKind{ContentClass::kUnopenable, kKindOther, "RAR"};
    }
    if (StartsWith(head, at, "**ACE**"sv)) {
      return ContentKind{ContentClass::kUnopenable, kKindOther, "ACE"};
    }
  }
  return std::nullopt;
}

}  // namespace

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

ContentKind KindOfContent(Bytes head, Bytes tail) {
  if (StartsWith(head, 0, "PK\x03\x04") || StartsWith(head, 0, "PK\x05\x06") ||
      StartsWith(head, 0, "PK\x07\x08")) {
    return Archive(kKindZip, "ZIP");
  }
  if (ArjHeaderAt(head, 0)) return Archive(kKindArj, "ARJ");
  if (LzhHeaderAt(head, 0, true)) return Archive(kKindLzh, "LZH");
  if (StartsWith(head, 0, "ZOO ") && head.size() >= 24 && Le32(head, 20) == 0xFDC4A7DCu) {
    return Archive(kKindZoo, "ZOO");
  }
  if (int method = 0; ArcHeaderAt(head, 0, method)) {
    // Methods 10 and 11 are PAK's own; the rest both read.
    return method > 9 ? Archive(kKindPak, "PAK") : Archive(kKindArc, "ARC");
  }
  if (StartsWith(head, 0, "GIF87a") || StartsWith(head, 0, "GIF89a")) {
    return {ContentClass::kGif, kKindGif, "GIF"};
  }
  if (const std::optional<ContentKind> other = OtherFormatAtStart(head)) return *other;
  std::optional<ContentKind> behind;
  if (ZipEndRecordInTail(tail)) {
    behind = Archive(kKindZip, "ZIP");
  } else if (StartsWith(head, 0, "MZ")) {
    behind = ArchiveBehindProgram(head);
  }
  if (!behind) return {};
  behind->behind_other_bytes = true;
  return *behind;
}

ContentKind ReadContentKind(const dos::Dos& dos, std::string_view dos_path) {
  dos::RecordFile file;
  if (file.Open(dos, dos_path, 1, dos::RecordAccess::kRead) != dos::kOk) return {};
  const auto size = file.RecordCount();
  std::vector<std::uint8_t> head(kContentHeadBytes);
  head.resize(file.ReadRecords(0, static_cast<std::uint32_t>(head.size()), head));
  if (size <= head.size()) return KindOfContent(head, head);
  std::vector<std::uint8_t> tail(kContentTailBytes);
  const auto tail_start = size > tail.size() ? size - tail.size() : 0;
  tail.resize(file.ReadRecords(tail_start, static_cast<std::uint32_t>(tail.size()), tail));
  return KindOfContent(head, tail);
}

FileKind KindOfFile(const dos::Dos& dos, std::string_view dos_path) {
  FileKind file;
  file.content = ReadContentKind(dos, dos_path);
  const std::uint8_t by_name = ArchiveKind(dos_path);
  const bool name_is_archive = by_name <= kKindZoo;
  switch (file.content.what) {
    case ContentClass::kArchive: {
      file.kind = file.content.kind;
      // ARC's tester and PAK's read each other's archives.
      const bool arc_family = (by_name == kKindArc || by_name == kKindPak) &&
                              (file.kind == kKindArc || file.kind == kKindPak);
      if (arc_family) file.kind = by_name;
      file.name_agrees = by_name == file.kind;
      break;
    }
    case ContentClass::kGif:
      file.kind = by_name == kKindGif ? kKindGif : (name_is_archive ? by_name : kKindOther);
      file.name_agrees = by_name == kKindGif || !name_is_archive;
      break;
    default:
      file.kind = name_is_archive ? by_name : kKindOther;
      file.name_agrees = by_name != kKindGif;
      break;
  }
  return file;
}

}  // namespace kelvane::scanner
