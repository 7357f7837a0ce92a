/*
 * Decodes and encodes three kinds of TAG record through their field tables. User and DIR records
 * carry their raw bytes and encode into a copy of them; a status record has none, so its caller
 * supplies the bytes to write over.
 */
#include "common/tag_records.h"

namespace kelvane {

StatusRecord DecodeStatusRecord(std::span<const std::uint8_t> bytes) {
  const auto padded = PadRecord<kStatusRecordSize>(bytes);
  StatusRecord status;
  DecodeFields(kStatusRecordFields, std::span<const std::uint8_t, kStatusRecordSize>(padded),
               status);
  return status;
}

void EncodeStatusRecord(const StatusRecord& status,
                        std::span<std::uint8_t, kStatusRecordSize> bytes) {
  EncodeChangedFields(kStatusRecordFields, status, bytes);
}

UserRecord DecodeUserRecord(std::span<const std::uint8_t> bytes) {
  UserRecord user;
  user.Raw = PadRecord<kUserRecordSize>(bytes);
  DecodeFields(kUserRecordFields, std::span<const std::uint8_t, kUserRecordSize>(user.Raw), user);
  return user;
}

std::array<std::uint8_t, kUserRecordSize> EncodeUserRecord(const UserRecord& user) {
  // Raw itself stays as read, so a later encode still compares with the original bytes.
  std::array<std::uint8_t, kUserRecordSize> bytes = user.Raw;
  EncodeChangedFields(kUserRecordFields, user, std::span<std::uint8_t, kUserRecordSize>(bytes));
  return bytes;
}

DirRecord DecodeDirRecord(std::span<const std::uint8_t> bytes) {
  DirRecord dir;
  dir.Raw = PadRecord<kDirRecordSize>(bytes);
  DecodeFields(kDirRecordFields, std::span<const std::uint8_t, kDirRecordSize>(dir.Raw), dir);
  return dir;
}

std::array<std::uint8_t, kDirRecordSize> EncodeDirRecord(const DirRecord& dir) {
  std::array<std::uint8_t, kDirRecordSize> bytes = dir.Raw;
  // A shorter name leaves old characters behind it: ABC.ZIP renamed to A.ZIP gets length 5 and the
  // bytes A.ZIPIP.
  EncodeChangedFields(kDirRecordFields, dir, std::span<std::uint8_t, kDirRecordSize>(bytes));
  return bytes;
}

}  // namespace kelvane
