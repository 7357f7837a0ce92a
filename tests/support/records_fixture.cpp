/*
 * Lets a test lay out a record by offset through chained calls, each of which checks its range
 * before it changes a byte. Text goes through TextWithLength, which also allows a length byte that
 * contradicts the characters.
 */
#include "tests/support/records_fixture.h"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace kelvane::test {

namespace {
void CheckInside(std::size_t offset, std::size_t count, std::size_t size) {
  // Ending exactly at the record's end is allowed: in a 4-byte record a word fits at offset 2 but
  // throws at 3.
  if (offset + count > size) throw std::out_of_range("fixture write past the record's end");
}
}  // namespace

RecordBytes::RecordBytes(std::size_t size, std::uint8_t fill) : bytes_(size, fill) {}

RecordBytes& RecordBytes::Text(std::size_t offset, std::string_view text) {
  // The length is cut to one byte, so it matches the text only up to 255 characters.
  return TextWithLength(offset, static_cast<std::uint8_t>(text.size()), text);
}

RecordBytes& RecordBytes::TextWithLength(std::size_t offset, std::uint8_t length,
                                         std::string_view chars) {
  CheckInside(offset, 1 + chars.size(), bytes_.size());
  bytes_[offset] = length;
  std::copy(chars.begin(), chars.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset + 1));
  return *this;
}

RecordBytes& RecordBytes::Byte(std::size_t offset, std::uint8_t value) {
  CheckInside(offset, 1, bytes_.size());
  bytes_[offset] = value;
  return *this;
}

RecordBytes& RecordBytes::Word(std::size_t offset, std::uint16_t value) {
  CheckInside(offset, 2, bytes_.size());
  bytes_[offset] = static_cast<std::uint8_t>(value & 0xFF);
  bytes_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  return *this;
}

std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
  // A fixed seed makes a failing input repeatable.
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(engine));
  return bytes;
}

}  // namespace kelvane::test
