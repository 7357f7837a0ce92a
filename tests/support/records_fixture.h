#pragma once
// Record fixtures written byte by byte at given offsets, independent of the project's codecs,
// so that a test can check a codec against the layout itself.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kelvane::test {

/// A record's bytes under construction. Every writer checks that it stays inside the record.
class RecordBytes {
 public:
  /// A record of `size` bytes, each set to `fill`.
  explicit RecordBytes(std::size_t size, std::uint8_t fill = 0);

  /// A counted string at offset: the length byte (the text's size) and the characters.
  RecordBytes& Text(std::size_t offset, std::string_view text);
  /// A counted string whose length byte is `length` whatever the characters that follow.
  RecordBytes& TextWithLength(std::size_t offset, std::uint8_t length, std::string_view chars);
  /// One byte.
  RecordBytes& Byte(std::size_t offset, std::uint8_t value);
  /// A 16-bit number, low byte first.
  RecordBytes& Word(std::size_t offset, std::uint16_t value);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::span<const std::uint8_t> span() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

/// `size` pseudo-random bytes from `seed`; the same seed gives the same bytes.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed);

}  // namespace kelvane::test
