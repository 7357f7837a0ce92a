#pragma once
// The parts of TAG's own records that the programs use: STATUS.DAT, USER.LST and the DIR files.
// TAG owns these files; everything not listed here is carried through untouched.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "common/record_layout.h"
#include "common/str.h"

namespace kelvane {

/// Size in bytes of STATUS.DAT's system record.
inline constexpr std::size_t kStatusRecordSize = 6253;
/// Size in bytes of one USER.LST record.
inline constexpr std::size_t kUserRecordSize = 585;
/// Size in bytes of one DIR file record.
inline constexpr std::size_t kDirRecordSize = 147;

/// STATUS.DAT record 0, of which four texts are taken; TAG's wider fields are cut to these.
struct StatusRecord {
  Str<40> AltfileDir;
  Str<40> GfilesDir;
  Str<48> BoardName;
  Str<36> SysOpName;

  friend bool operator==(const StatusRecord&, const StatusRecord&) = default;
};

using StatusRecordMember =
    std::variant<Str<36> StatusRecord::*, Str<40> StatusRecord::*, Str<48> StatusRecord::*>;
/// Where the taken texts lie in the record (each field's length byte and taken characters).
inline constexpr auto kStatusRecordFields = std::to_array<RecordField<StatusRecordMember>>({
    {"AltfileDir", 0, 41, &StatusRecord::AltfileDir},
    {"GfilesDir", 814, 41, &StatusRecord::GfilesDir},
    {"BoardName", 858, 49, &StatusRecord::BoardName},
    {"SysOpName", 909, 37, &StatusRecord::SysOpName},
});
static_assert(FieldsFit(kStatusRecordFields, kStatusRecordSize));

/// Decodes the taken fields; bytes missing from a short span read as 0.
StatusRecord DecodeStatusRecord(std::span<const std::uint8_t> bytes);
/// Writes the four fields over bytes; every other byte stays as it was.
void EncodeStatusRecord(const StatusRecord& status,
                        std::span<std::uint8_t, kStatusRecordSize> bytes);

/// One USER.LST record. Raw keeps all 585 bytes as read; the named fields are decoded from
/// it, and encoding writes back only the fields whose value was changed.
struct UserRecord {
  std::array<std::uint8_t, kUserRecordSize> Raw{};
  Str<36> Handle;
  Str<36> RealName;
  Str<61> Street;
  Str<30> City;
  Str<34> SysOpComment;
  Str<12> Phone;
  // TAG gives no width; the text can run at most up to the next field used, at 464.
  Str<231> ZipCode;
  std::int16_t UserNumber = 0;
  std::uint16_t PrivatePosts = 0;
  std::uint16_t PublicPosts = 0;
  std::uint16_t Feedback = 0;
  std::uint16_t Calls = 0;
  std::uint16_t Uploads = 0;
  std::uint16_t Downloads = 0;
  std::uint8_t SL = 0;
  std::uint8_t DSL = 0;
  std::uint8_t CallsToday = 0;
};

using UserRecordMember =
    std::variant<Str<12> UserRecord::*, Str<30> UserRecord::*, Str<34> UserRecord::*,
                 Str<36> UserRecord::*, Str<61> UserRecord::*, Str<231> UserRecord::*,
                 std::int16_t UserRecord::*, std::uint16_t UserRecord::*,
                 std::uint8_t UserRecord::*>;
/// The used fields of a USER.LST record. A length byte above a text's maximum reads as the
/// full width of its field.
inline constexpr auto kUserRecordFields = std::to_array<RecordField<UserRecordMember>>({
    {"Handle", 0, 37, &UserRecord::Handle},
    {"RealName", 37, 37, &UserRecord::RealName},
    {"Street", 74, 62, &UserRecord::Street},
    {"City", 136, 31, &UserRecord::City},
    {"SysOpComment", 167, 35, &UserRecord::SysOpComment},
    {"Phone", 219, 13, &UserRecord::Phone},
    {"ZipCode", 232, 232, &UserRecord::ZipCode},
    {"UserNumber", 464, 2, &UserRecord::UserNumber},
    {"PrivatePosts", 466, 2, &UserRecord::PrivatePosts},
    {"PublicPosts", 468, 2, &UserRecord::PublicPosts},
    {"Feedback", 470, 2, &UserRecord::Feedback},
    {"Calls", 472, 2, &UserRecord::Calls},
    {"Uploads", 474, 2, &UserRecord::Uploads},
    {"Downloads", 476, 2, &UserRecord::Downloads},
    {"SL", 497, 1, &UserRecord::SL},
    {"DSL", 498, 1, &UserRecord::DSL},
    {"CallsToday", 502, 1, &UserRecord::CallsToday},
});
static_assert(FieldsFit(kUserRecordFields, kUserRecordSize));

/// Decodes a USER.LST record and keeps its bytes in Raw; bytes missing from a short span
/// read as 0.
UserRecord DecodeUserRecord(std::span<const std::uint8_t> bytes);
/// The record's bytes: Raw with the fields whose value differs from Raw written over it.
/// A record decoded and changed only in SL and DSL differs from the input in those two bytes.
std::array<std::uint8_t, kUserRecordSize> EncodeUserRecord(const UserRecord& user);

/// One DIR file record. Raw keeps all 147 bytes; the name and the size in blocks are the
/// fields that get rewritten, the description is read (its first 75 characters).
struct DirRecord {
  std::array<std::uint8_t, kDirRecordSize> Raw{};
  Str<12> Name;
  Str<75> Description;
  std::uint16_t SizeBlocks = 0;
};

using DirRecordMember =
    std::variant<Str<12> DirRecord::*, Str<75> DirRecord::*, std::uint16_t DirRecord::*>;
/// The used fields of a DIR record. TAG's description field runs from 13 to the size field
/// (a length byte up to 81); only its first 75 characters are taken.
inline constexpr auto kDirRecordFields = std::to_array<RecordField<DirRecordMember>>({
    {"Name", 0, 13, &DirRecord::Name},
    {"Description", 13, 82, &DirRecord::Description},
    {"SizeBlocks", 95, 2, &DirRecord::SizeBlocks},
});
static_assert(FieldsFit(kDirRecordFields, kDirRecordSize));

/// Decodes a DIR record and keeps its bytes in Raw; bytes missing from a short span read as 0.
DirRecord DecodeDirRecord(std::span<const std::uint8_t> bytes);
/// The record's bytes: Raw with the fields whose value changed written over it (in practice
/// the name and the size); TAG's other bytes and the description go back as read.
std::array<std::uint8_t, kDirRecordSize> EncodeDirRecord(const DirRecord& dir);

}  // namespace kelvane
