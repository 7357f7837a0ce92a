/*
 * Builds ZIP and GIF files in memory as byte strings, with small helpers that append numbers low
 * byte first. The ZIP maker fills the archive and its central directory side by side in one pass,
 * then joins them and adds the end record. The GIF maker writes the headers, packs the pixel codes
 * into a bit stream and cuts that stream into length-prefixed blocks.
 */
#include "tests/support/made_files.h"

#include <cstdint>
#include <string_view>

namespace kelvane::test {
namespace {

void PutLe16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void PutLe32(std::string& out, std::uint32_t value) {
  PutLe16(out, value & 0xFFFF);
  PutLe16(out, value >> 16);
}

std::uint32_t Crc32(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

std::string MakeStoredZip(const std::vector<ZipMember>& members) {
  std::string archive;
  std::string directory;
  for (const ZipMember& member : members) {
    // Taken before the local header is appended, because the directory entry must point at that
    // header's first byte.
    const std::uint32_t offset = static_cast<std::uint32_t>(archive.size());
    const std::uint32_t crc = Crc32(member.data);
    const auto size = static_cast<std::uint32_t>(member.data.size());
    // The local header and the directory entry share this run of fields in the same order, so one
    // lambda writes both and they cannot disagree.
    auto common = [&](std::string& out) {
      PutLe16(out, 10);    // version needed
      PutLe16(out, 0);     // flags
      PutLe16(out, 0);     // stored
      PutLe16(out, 0);     // time
      PutLe16(out, 0x21);  // date 1980-01-01
      PutLe32(out, crc);
      PutLe32(out, size);
      PutLe32(out, size);
      PutLe16(out, static_cast<std::uint32_t>(member.name.size()));
      PutLe16(out, 0);  // extra length
    };
    archive += "PK\x03\x04";
    common(archive);
    archive += member.name;
    archive += member.data;

    directory += "PK\x01\x02";
    PutLe16(directory, 0x0314);  // made by Unix, 2.0
    common(directory);
    PutLe16(directory, 0);  // comment length
    PutLe16(directory, 0);  // disk
    PutLe16(directory, 0);  // internal attributes
    // The Unix file mode belongs in the upper half of the external attributes. It is read as such
    // because the entry says it was made by Unix.
    const std::uint32_t mode = member.symlink ? 0120777u : 0100644u;
    PutLe32(directory, mode << 16);
    PutLe32(directory, offset);
    directory += member.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  archive += "PK\x05\x06";
  PutLe16(archive, 0);
  PutLe16(archive, 0);
  PutLe16(archive, static_cast<std::uint32_t>(members.size()));
  PutLe16(archive, static_cast<std::uint32_t>(members.size()));
  PutLe32(archive, static_cast<std::uint32_t>(directory.size()));
  PutLe32(archive, directory_offset);
  PutLe16(archive, 0);
  return archive;
}

std::string MakeBloatedGif(int width, int height) {
  std::string gif = "GIF89a";
  PutLe16(gif, static_cast<std::uint32_t>(width));
  PutLe16(gif, static_cast<std::uint32_t>(height));
  // The explicit length is needed because the zero bytes would otherwise end the literal early.
  gif += std::string("\x80\x00\x00", 3);  // global table of 2 colours
  gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
  gif += ',';
  PutLe16(gif, 0);
  PutLe16(gif, 0);
  PutLe16(gif, static_cast<std::uint32_t>(width));
  PutLe16(gif, static_cast<std::uint32_t>(height));
  gif.push_back('\0');
  gif.push_back('\x02');  // LZW minimum code size
  // 3-bit codes: clear (4) then the pixel, for every pixel; then end (5).
  std::string data;
  std::uint32_t bits = 0;
  int count = 0;
  auto emit = [&](std::uint32_t code) {
    // New codes go in above the bits still waiting. Clear, pixel 0, clear gives 4, then 4, then
    // 0x104 with 9 bits: byte 0x04 goes out and one bit, a 1, stays.
    bits |= code << count;
    count += 3;
    while (count >= 8) {
      data.push_back(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      count -= 8;
    }
  };
  // Clearing each time keeps the codes at 3 bits, so a pixel costs 6 bits. A 100 x 100 picture
  // needs 60003 bits with the end code, which is 7501 bytes.
  for (int i = 0; i < width * height; ++i) {
    emit(4);
    // Runs of three pixels alternate and the row number flips them, so both colours of the table
    // occur in larger pictures. With a width of 0 the loop body, and so the division, is not
    // reached.
    emit(static_cast<std::uint32_t>((i / 3 + i / width) % 2));
  }
  emit(5);
  if (count > 0) data.push_back(static_cast<char>(bits & 0xFF));
  // A block's length must fit in one byte. The 7501 bytes above become 29 blocks of 255 and one of
  // 106; the zero byte after the loop ends the series.
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::string block = data.substr(at, 255);
    gif.push_back(static_cast<char>(block.size()));
    gif += block;
  }
  gif.push_back('\0');
  gif.push_back(';');
  return gif;
}

}  // namespace kelvane::test
