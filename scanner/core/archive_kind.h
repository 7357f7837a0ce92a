#pragma once
// The kind of a file: what its bytes say it is (archive of which kind, picture, a container the
// virus scanner opens itself, an archive nothing here can open), and the extension texts of its
// bare file name, which only label what the bytes agree with.

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/dos/dos.h"

namespace kelvane::scanner {

/// Archive kind codes: 0..5 are the archive kinds.
inline constexpr std::uint8_t kKindZip = 0, kKindPak = 1, kKindArc = 2, kKindLzh = 3, kKindArj = 4,
                              kKindZoo = 5, kKindOther = 6, kKindGif = 9;

/// The kind of a file name or path by the extension texts of its bare name.
std::uint8_t ArchiveKind(std::string_view name);

/// What a file's bytes are.
enum class ContentClass {
  kPlain,         ///< no signature of an archive or a picture: scanned as it lies
  kArchive,       ///< one of the six archive kinds (`kind`), tested and unpacked by its archiver
  kGif,           ///< a GIF picture
  kScannerOpens,  ///< a container the virus scanner unpacks itself (gzip, bzip2, xz, tar, 7z, CAB)
  kUnopenable     ///< an archive that neither our archivers nor the virus scanner can open
};

/// The content of a file as its signatures tell it.
struct ContentKind {
  ContentClass what = ContentClass::kPlain;
  std::uint8_t kind = kKindOther;  ///< the archive kind for kArchive, kKindGif for kGif
  std::string_view format = "";    ///< the format's name for the log ("LZH", "RAR", ...)
  /// True when the archive was found behind other bytes (a self-extractor's program): such a
  /// find can be a chance match in a program, so a failed test says nothing of damage.
  bool behind_other_bytes = false;
};

/// How many bytes of a file's start and of its end KindOfContent looks at.
inline constexpr std::size_t kContentHeadBytes = 65536;
inline constexpr std::size_t kContentTailBytes = 65536 + 22;

/// The content of a file from its first bytes (`head`, up to kContentHeadBytes) and its last
/// bytes (`tail`, up to kContentTailBytes; the same bytes as `head` for a small file). A
/// self-extractor (an executable with an archive behind it) is that archive.
ContentKind KindOfContent(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail);

/// The content of the file at `dos_path`; plain when it cannot be read (the archiver or the
/// scan that follows then meets the same fault and fails without a verdict).
ContentKind ReadContentKind(const dos::Dos& dos, std::string_view dos_path);

/// The kind a file is handled as, and whether its name says the same.
struct FileKind {
  std::uint8_t kind = kKindOther;
  ContentKind content;
  /// False when the bytes are an archive or a picture other than the name says.
  bool name_agrees = true;
};

/// The kind the checks handle the file at `dos_path` as. The content decides where it holds an
/// archive of the six kinds; a GIF is a picture only under a GIF name. Where the bytes hold no
/// archive of the six kinds, a name of an archive kind is tested as that kind (its tester then
/// judges bytes that are no such archive); any other file is kind 6.
FileKind KindOfFile(const dos::Dos& dos, std::string_view dos_path);

}  // namespace kelvane::scanner
