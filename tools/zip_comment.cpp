/*
 * Swaps the comment at the end of a ZIP in place, leaving the entries and directory untouched. It
 * reads the file's tail, walks back to the end record, overwrites the two length bytes and the
 * comment after them, then sets the file's new length. The refusals that depend on the comment
 * come before the file is opened.
 */
#include "tools/zip_comment.h"
#include "tools/stdio_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace kelvane::tools {
namespace {

constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kCommentLengthAt = 20;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr char kEndSignature[] = "PK\x05\x06";

}  // namespace

bool SetZipComment(const std::string& archive, const std::string& comment) {
  if (comment.size() > kMaxComment) return false;
  // The length is given because a search for a plain C string would depend on a terminator rather
  // than on the four signature bytes.
  if (comment.find(std::string(kEndSignature, 4)) != std::string::npos) return false;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(archive, ec);
  if (ec || size < kEndRecordBytes) return false;

  File file(std::fopen(archive.c_str(), "r+b"));
  if (!file) return false;
  // The end record sits in the last 22 + 65535 bytes; its comment runs to the end of file.
  const std::uintmax_t tail_bytes = std::min<std::uintmax_t>(size, kEndRecordBytes + kMaxComment);
  const std::uintmax_t tail_start = size - tail_bytes;
  std::string tail(tail_bytes, '\0');
  if (std::fseek(file.get(), static_cast<long>(tail_start), SEEK_SET) != 0 ||
      std::fread(tail.data(), 1, tail.size(), file.get()) != tail.size()) {
    return false;
  }
  std::size_t record = std::string::npos;
  // Runs from the last place a whole record fits down to 0; a 22-byte tail gives just position 0.
  for (std::size_t at = tail.size() - kEndRecordBytes + 1; at-- > 0;) {
    if (tail.compare(at, 4, kEndSignature, 4) != 0) continue;
    const std::size_t old_length = static_cast<unsigned char>(tail[at + kCommentLengthAt]) |
                                   static_cast<unsigned char>(tail[at + kCommentLengthAt + 1]) << 8;
    // The signature can turn up by chance, so a hit counts only if the comment it declares fits in
    // the file.
    if (at + kEndRecordBytes + old_length <= tail.size()) {
      record = at;
      break;
    }
  }
  if (record == std::string::npos) return false;

  const std::uintmax_t length_offset = tail_start + record + kCommentLengthAt;
  // Low byte first: 300 is stored as 0x2C, 0x01.
  const unsigned char length[2] = {static_cast<unsigned char>(comment.size() & 0xFF),
                                   static_cast<unsigned char>(comment.size() >> 8)};
  if (std::fseek(file.get(), static_cast<long>(length_offset), SEEK_SET) != 0 ||
      std::fwrite(length, 1, 2, file.get()) != 2 ||
      std::fwrite(comment.data(), 1, comment.size(), file.get()) != comment.size() ||
      std::fflush(file.get()) != 0) {
    return false;
  }
  file.reset();
  // Cuts off what a longer old comment leaves behind.
  std::filesystem::resize_file(archive, length_offset + 2 + comment.size(), ec);
  return !ec;
}

}  // namespace kelvane::tools
