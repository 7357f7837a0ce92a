// The archive kind of a file name.

#include "scanner/core/archive_kind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::scanner {
namespace {

TEST(ArchiveKindTest, KindOfNamesAndPaths) {
  // The rows with two extensions fix the order of the tests: ZIP and GIF each win over ARJ, LZH
  // wins over ARC whichever comes first in the name, and PAK wins over ZOO.
  struct Case {
    const char* name;
    std::uint8_t kind;
  } cases[] = {
      {"FILE.ZIP", kKindZip},
      {"FILE.PAK", kKindPak},
      {"FILE.ARC", kKindArc},
      {"FILE.LZH", kKindLzh},
      {"FILE.ICE", kKindLzh},
      {"FILE.ARJ", kKindArj},
      {"FILE.ZOO", kKindZoo},
      {"PIC.GIF", kKindGif},
      {"NOTES.TXT", kKindOther},
      {"NOEXT", kKindOther},
      {"", kKindOther},
      // Case-sensitive: a lower-case extension is no archive.
      {"file.zip", kKindOther},
      {"FILE.Zip", kKindOther},
      // The text may stand anywhere in the name, and the last text in the test order wins.
      {"A.ZIPPED", kKindZip},
      {"A.ZIP.ARJ", kKindZip},
      {"A.ARJ.GIF", kKindGif},
      {"A.ARC.ICE", kKindLzh},
      {"A.ICE.ARC", kKindLzh},
      {"A.PAK.ZOO", kKindPak},
      // Only the bare name counts, not the directories before it.
      {"C:\\UP.ZIP\\NOTES.TXT", kKindOther},
      {"C:\\UP\\SUB.ARJ\\FILE.LZH", kKindLzh},
      {"C:\\UP\\FILE.ZIP", kKindZip},
      {"C:\\UP\\", kKindOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArchiveKind(c.name), c.kind) << c.name;
  }
}

}  // namespace
}  // namespace kelvane::scanner

namespace kelvane::scanner {
namespace {

// A view made from a bare literal ends at the first zero byte, so callers whose data contains
// zeros pass an explicit length.
std::vector<std::uint8_t> Bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The common reflected CRC-32, one bit at a time: it starts with all bits set and is inverted at
// the end.
std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    // The subtraction turns the low bit into a mask: 1 becomes 0xFFFFFFFF and applies the
    // polynomial, 0 stays 0 and leaves the shift alone.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// An ARJ main header as arj writes it: signature, size, the header bytes, their CRC.
std::vector<std::uint8_t> ArjHeader() {
  std::vector<std::uint8_t> header(30, 0);
  header[0] = 30;
  header[4] = 2;  // archive file
  for (const char c : std::string_view("GAME.ARJ")) header.push_back(static_cast<std::uint8_t>(c));
  // The first zero ends the name, the second is an empty comment. The header is then 30 + 8 + 2 =
  // 40 bytes long.
  header.push_back(0);
  header.push_back(0);
  std::vector<std::uint8_t> out(4 + header.size());
  out[0] = 0x60;
  out[1] = 0xEA;
  // Low byte of the 16-bit size; 40 fits in it, so out[3] stays 0.
  out[2] = static_cast<std::uint8_t>(header.size());
  std::copy(header.begin(), header.end(), out.begin() + 4);
  // The CRC covers the 40 header bytes without signature and size, and is appended low byte first.
  const std::uint32_t crc = Crc32(header);
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(crc >> shift));
  // A zero length: no extended header follows.
  out.push_back(0);
  out.push_back(0);
  return out;
}

// A level-0 LHA member header with its checksum.
std::vector<std::uint8_t> LzhHeader() {
  std::vector<std::uint8_t> body = Bytes("-lh5-");
  // The sizes and the time stamp after the method text stay zero, which brings the attribute to
  // offset 17.
  body.resize(17, 0);
  body.push_back(0x20);  // attribute
  body.push_back(0);     // level 0
  body.push_back(8);
  for (const char c : std::string_view("GAME.EXE")) body.push_back(static_cast<std::uint8_t>(c));
  body.push_back(0);
  body.push_back(0);
  std::uint8_t sum = 0;
  // The checksum is the sum modulo 256 of everything after the first two bytes. The size byte
  // likewise leaves those two out and is 30 here.
  for (const std::uint8_t byte : body) sum = static_cast<std::uint8_t>(sum + byte);
  std::vector<std::uint8_t> out(2 + body.size());
  out[0] = static_cast<std::uint8_t>(body.size());
  out[1] = sum;
  std::copy(body.begin(), body.end(), out.begin() + 2);
  return out;
}

// The level-2 header jlha wrote for GAME.EXE (-lh5-), with its header CRC in extended header 0.
std::vector<std::uint8_t> Level2LzhHeader() {
  return Bytes(
      std::string_view("\x2a\x00-lh5-\x26\x0d\x00\x00\xe4\x0f\x00\x00\x86\x0e\x28\x6b"
                       "\x20\x02\x93\xf0\x00\x05\x00\x00\xf9\x98\x0b\x00\x01GAME.EXE"
                       "\x00\x00",
                       42));
}

std::vector<std::uint8_t> ZipWithPrefix(std::string_view prefix) {
  std::vector<std::uint8_t> out = Bytes(prefix);
  const std::vector<std::uint8_t> end_record = Bytes(std::string_view("PK\x05\x06", 4));
  out.insert(out.end(), end_record.begin(), end_record.end());
  // With these zeros and the comment length the end record is 4 + 16 + 2 = 22 bytes long. The
  // three comment bytes then reach exactly to the end of the data. There is no local header, so
  // the ZIP must be recognised by this record.
  out.resize(out.size() + 16, 0);
  out.push_back(3);  // comment length
  out.push_back(0);
  for (const char c : std::string_view("abc")) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

std::vector<std::uint8_t> Behind(std::string_view stub, std::vector<std::uint8_t> archive) {
  std::vector<std::uint8_t> out = Bytes(stub);
  out.insert(out.end(), archive.begin(), archive.end());
  return out;
}

TEST(ContentKindTest, TheBytesSayWhatAFileIs) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    ContentClass expected_class;
    std::uint8_t expected_kind;
  };
  const std::string mz_stub = "MZ" + std::string(500, '\x90');
  std::vector<std::uint8_t> damaged_arj = ArjHeader();
  // Offset 10 lies behind the 4 bytes of signature and size, so both stay intact and just the CRC
  // can expose the damage.
  damaged_arj[10] ^= 0xFF;
  std::vector<std::uint8_t> level2_renamed = Level2LzhHeader();
  // The name starts at offset 32, so GAME.EXE becomes GXME.EXE with every length unchanged.
  level2_renamed[33] = 'X';  // the name no longer matches the header CRC
  std::vector<std::uint8_t> tar(600, 0);
  // A tar header has its magic text at offset 257, far beyond the first bytes where most formats
  // show theirs.
  std::copy_n("ustar", 5, tar.begin() + 257);
  std::vector<std::uint8_t> arc = {0x1A, 8};
  for (const char c : std::string_view("GAME.EXE")) arc.push_back(static_cast<std::uint8_t>(c));
  arc.resize(40, 0);
  std::vector<std::uint8_t> pak = arc;
  // ARC and PAK share the header layout; in these two samples the method byte alone tells them
  // apart.
  pak[1] = 11;
  // Formats that are recognised but have no kind of their own report kKindOther, so the class is
  // what separates them from plain files. The damaged headers and the bare method text must come
  // out as plain: a signature without a valid checksum is not enough.
  const Case cases[] = {
      {"plain text", Bytes("Just some text"), ContentClass::kPlain, kKindOther},
      {"ZIP", Bytes(std::string_view("PK\x03\x04rest", 8)), ContentClass::kArchive, kKindZip},
      {"ZIP behind a stub", ZipWithPrefix(mz_stub), ContentClass::kArchive, kKindZip},
      {"ZIP behind text", ZipWithPrefix("any text at all"), ContentClass::kArchive, kKindZip},
      {"ARJ", ArjHeader(), ContentClass::kArchive, kKindArj},
      {"ARJ behind a stub", Behind(mz_stub, ArjHeader()), ContentClass::kArchive, kKindArj},
      {"ARJ with a bad header CRC", damaged_arj, ContentClass::kPlain, kKindOther},
      {"LZH", LzhHeader(), ContentClass::kArchive, kKindLzh},
      {"LZH behind a stub", Behind(mz_stub, LzhHeader()), ContentClass::kArchive, kKindLzh},
      {"level-2 LZH behind a stub", Behind(mz_stub, Level2LzhHeader()), ContentClass::kArchive,
       kKindLzh},
      {"level-2 LZH header with a wrong CRC behind a stub", Behind(mz_stub, level2_renamed),
       ContentClass::kPlain, kKindOther},
      {"LZH method text in plain bytes", Bytes("xx-lh5-yyyyyyyyyyyyyyyyyyyyyyyyyy"),
       ContentClass::kPlain, kKindOther},
      {"ARC", arc, ContentClass::kArchive, kKindArc},
      {"PAK", pak, ContentClass::kArchive, kKindPak},
      {"ZOO",
       Behind(std::string_view("ZOO 2.10 Archive.\x1A\0\0\xDC\xA7\xC4\xFD", 24), Bytes("rest")),
       ContentClass::kArchive, kKindZoo},
      {"GIF", Bytes("GIF89a......"), ContentClass::kGif, kKindGif},
      {"gzip", Bytes("\x1F\x8B\x08rest"), ContentClass::kScannerOpens, kKindOther},
      {"tar", tar, ContentClass::kScannerOpens, kKindOther},
      {"RAR", Bytes(std::string_view("Rar!\x1A\x07\x00rest", 11)), ContentClass::kUnopenable,
       kKindOther},
      {"RAR behind a stub", Behind(mz_stub, Bytes(std::string_view("Rar!\x1A\x07\x01\x00", 8))),
       ContentClass::kUnopenable, kKindOther},
      {"ACE", Bytes("1234567**ACE**rest"), ContentClass::kUnopenable, kKindOther},
      {"a program without an archive", Bytes(mz_stub), ContentClass::kPlain, kKindOther},
  };
  for (const Case& c : cases) {
    // The complete sample is passed for both arguments, so a signature at either end can be found.
    const ContentKind kind = KindOfContent(c.bytes, c.bytes);
    EXPECT_EQ(kind.what, c.expected_class) << c.what;
    EXPECT_EQ(kind.kind, c.expected_kind) << c.what;
  }
}

}  // namespace
}  // namespace kelvane::scanner
