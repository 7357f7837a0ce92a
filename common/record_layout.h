#pragma once
// Field tables for fixed-size records: every record of the programs and of TAG is decoded and
// encoded from one constexpr table of (name, offset, width, member), little-endian, byte by byte.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "common/str.h"

namespace kelvane {

/// One field of a record: where it lies and which member of Record holds it. Member is a
/// std::variant of pointers to the member types the record uses.
template <class Member>
struct RecordField {
  std::string_view name;
  std::size_t offset;
  std::size_t width;
  Member member;
};

namespace record_detail {

template <class T>
struct ValueWidth;
template <>
struct ValueWidth<bool> {
  static constexpr std::size_t kMin = 1, kMax = 1;
};
template <>
struct ValueWidth<std::uint8_t> {
  static constexpr std::size_t kMin = 1, kMax = 1;
};
template <>
struct ValueWidth<std::uint16_t> {
  static constexpr std::size_t kMin = 2, kMax = 2;
};
template <>
struct ValueWidth<std::int16_t> {
  static constexpr std::size_t kMin = 2, kMax = 2;
};
// A counted string may sit in a wider field than it takes (TAG's description), never in one
// too narrow for its length byte and N characters.
template <std::size_t N>
struct ValueWidth<Str<N>> {
  static constexpr std::size_t kMin = N + 1, kMax = 255 + 1;
};

template <class P>
struct MemberPointer;
template <class C, class T>
struct MemberPointer<T C::*> {
  using Type = T;
};

template <std::size_t N>
void ReadValue(std::span<const std::uint8_t> field, Str<N>& out) {
  out = Str<N>::Decode(field);
}
inline void ReadValue(std::span<const std::uint8_t> field, bool& out) {
  out = field[0] != 0;
}
inline void ReadValue(std::span<const std::uint8_t> field, std::uint8_t& out) {
  out = field[0];
}
inline void ReadValue(std::span<const std::uint8_t> field, std::uint16_t& out) {
  out = static_cast<std::uint16_t>(field[0] | (field[1] << 8));
}
inline void ReadValue(std::span<const std::uint8_t> field, std::int16_t& out) {
  out = static_cast<std::int16_t>(static_cast<std::uint16_t>(field[0] | (field[1] << 8)));
}

template <std::size_t N>
void WriteValue(const Str<N>& value, std::span<std::uint8_t> field) {
  value.Encode(field);
}
inline void WriteValue(bool value, std::span<std::uint8_t> field) {
  field[0] = value ? 1 : 0;
}
inline void WriteValue(std::uint8_t value, std::span<std::uint8_t> field) {
  field[0] = value;
}
inline void WriteValue(std::uint16_t value, std::span<std::uint8_t> field) {
  field[0] = static_cast<std::uint8_t>(value & 0xFF);
  field[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void WriteValue(std::int16_t value, std::span<std::uint8_t> field) {
  WriteValue(static_cast<std::uint16_t>(value), field);
}

}  // namespace record_detail

/// True when every field of the table lies inside a record of record_size bytes and has a
/// width its member type can be stored in. Used in static_asserts next to each table.
template <class Field, std::size_t K>
constexpr bool FieldsFit(const std::array<Field, K>& table, std::size_t record_size) {
  for (const Field& f : table) {
    bool width_ok = std::visit(
        [&f](auto member) {
          using T = typename record_detail::MemberPointer<decltype(member)>::Type;
          return f.width >= record_detail::ValueWidth<T>::kMin &&
                 f.width <= record_detail::ValueWidth<T>::kMax;
        },
        f.member);
    if (!width_ok || f.offset + f.width > record_size) return false;
  }
  return true;
}

/// Copies a record's bytes into a full-size buffer; bytes missing from a short record read
/// as 0, so a decoder never reads past what it was given.
template <std::size_t Size>
std::array<std::uint8_t, Size> PadRecord(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, Size> padded{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), Size), padded.begin());
  return padded;
}

/// Fills every member named in the table from its bytes.
template <class Record, class Field, std::size_t K, std::size_t Size>
void DecodeFields(const std::array<Field, K>& table, std::span<const std::uint8_t, Size> bytes,
                  Record& out) {
  for (const Field& f : table) {
    std::visit(
        [&](auto member) {
          record_detail::ReadValue(bytes.subspan(f.offset, f.width), out.*member);
        },
        f.member);
  }
}

/// Writes each member over its bytes, but only where the bytes do not already decode to the
/// member's value: an unchanged record goes back byte for byte, including a switch stored as
/// 5 or a length byte above its string's maximum.
template <class Record, class Field, std::size_t K, std::size_t Size>
void EncodeChangedFields(const std::array<Field, K>& table, const Record& in,
                         std::span<std::uint8_t, Size> bytes) {
  for (const Field& f : table) {
    std::visit(
        [&](auto member) {
          using T = typename record_detail::MemberPointer<decltype(member)>::Type;
          std::span<std::uint8_t> field = bytes.subspan(f.offset, f.width);
          T stored{};
          record_detail::ReadValue(field, stored);
          if (!(stored == in.*member)) record_detail::WriteValue(in.*member, field);
        },
        f.member);
  }
}

}  // namespace kelvane
