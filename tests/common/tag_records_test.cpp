/*
 * Checks the codecs of three fixed-size records by decoding hand-built bytes, encoding them again
 * and listing which positions moved. User and directory records are encoded from the decoded
 * struct alone, yet must reproduce bytes that no field exposes; a status record is encoded over a
 * buffer the caller supplies. The hand-built user and directory records serve both the field tests
 * and the truncation test, where each prefix must decode as if zeros followed it.
 */
#include "common/tag_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/records_fixture.h"

namespace kelvane {
namespace {

using test::RandomBytes;
using test::RecordBytes;

// Pads a short vector with zeros and drops whatever lies beyond N, which gives the record that a
// decoder is expected to see for input of another size.
template <std::size_t N>
std::array<std::uint8_t, N> ToArray(const std::vector<std::uint8_t>& v) {
  std::array<std::uint8_t, N> a{};
  std::copy_n(v.begin(), std::min(v.size(), N), a.begin());
  return a;
}

// Positions where two records differ.
template <std::size_t N>
std::vector<std::size_t> Differences(const std::array<std::uint8_t, N>& a,
                                     const std::array<std::uint8_t, N>& b) {
  std::vector<std::size_t> diff;
  for (std::size_t i = 0; i < N; ++i) {
    // Positions are collected in ascending order, so the result compares directly with a sorted
    // list of offsets.
    if (a[i] != b[i]) diff.push_back(i);
  }
  return diff;
}

TEST(StatusRecordTest, DecodesTheFourTakenTexts) {
  // The order of these calls matters: the 60 G's fill 815 to 874, and the board name written at
  // 858 then replaces some of them. GfilesDir takes only 815 to 854, so its 40 characters stay
  // intact.
  const auto bytes = RecordBytes(kStatusRecordSize, 0xEE)
                         .Text(0, "C:\\BBS\\ALTFILE\\")
                         .TextWithLength(814, 60, std::string(60, 'G'))
                         .Text(858, "The Lumbrix")
                         .Text(909, "Arlo Pennick")
                         .bytes();
  const StatusRecord s = DecodeStatusRecord(bytes);
  EXPECT_EQ(s.AltfileDir, "C:\\BBS\\ALTFILE\\");
  EXPECT_EQ(s.GfilesDir, std::string(40, 'G'));  // TAG's wider text is cut to 40
  EXPECT_EQ(s.BoardName, "The Lumbrix");
  EXPECT_EQ(s.SysOpName, "Arlo Pennick");

  auto written = ToArray<kStatusRecordSize>(bytes);
  const auto original = written;
  // GfilesDir now holds 40 characters while its stored length byte says 60. Writing the text out
  // afresh would put 40 there, so an unchanged text has to leave both the length byte and the
  // characters past the cut alone.
  EncodeStatusRecord(s, written);
  EXPECT_EQ(written, original);
}

TEST(StatusRecordTest, EncodesAtTheOffsetsTagReads) {
  std::array<std::uint8_t, kStatusRecordSize> bytes{};
  StatusRecord s;
  s.GfilesDir = "C:\\BBS\\GFILES\\";
  EncodeStatusRecord(s, bytes);
  EXPECT_EQ(bytes[814], 14);
  EXPECT_EQ(std::string(bytes.begin() + 815, bytes.begin() + 829), "C:\\BBS\\GFILES\\");
  // One length byte and 14 characters make 15 changed bytes. The other texts are empty and write
  // nothing but zeros over zeros.
  EXPECT_EQ(Differences(bytes, std::array<std::uint8_t, kStatusRecordSize>{}).size(), 15u);
}

// The 0x5A fill remains in every byte that no call sets, so a field read from a wrong offset tends
// to show up as an odd value and not as a plausible zero.
RecordBytes HandBuiltUser() {
  RecordBytes user(kUserRecordSize, 0x5A);
  user.Text(0, "Zed")
      .Text(37, "Zed Smith")
      .Text(74, "12 Long Road")
      .Text(136, "Springfield")
      .Text(167, "Nice guy")
      .Text(219, "555-123-4567")
      .Text(232, "90210")
      .Word(464, 42)
      .Word(466, 1)
      .Word(468, 2)
      .Word(470, 3)
      .Word(472, 0xFFFF)
      .Word(474, 0x0102)
      .Word(476, 6)
      .Byte(497, 50)
      .Byte(498, 60)
      .Byte(502, 4);
  return user;
}

TEST(UserRecordTest, DecodesHandBuiltRecord) {
  const UserRecord u = DecodeUserRecord(HandBuiltUser().bytes());
  EXPECT_EQ(u.Handle, "Zed");
  EXPECT_EQ(u.RealName, "Zed Smith");
  EXPECT_EQ(u.Street, "12 Long Road");
  EXPECT_EQ(u.City, "Springfield");
  EXPECT_EQ(u.SysOpComment, "Nice guy");
  EXPECT_EQ(u.Phone, "555-123-4567");
  EXPECT_EQ(u.ZipCode, "90210");
  EXPECT_EQ(u.UserNumber, 42);
  EXPECT_EQ(u.PrivatePosts, 1);
  EXPECT_EQ(u.PublicPosts, 2);
  EXPECT_EQ(u.Feedback, 3);
  // Calls is unsigned: 0xFFFF must read as 65535, not as -1.
  EXPECT_EQ(u.Calls, 0xFFFF);
  EXPECT_EQ(u.Uploads, 0x0102);
  EXPECT_EQ(u.Downloads, 6);
  EXPECT_EQ(u.SL, 50);
  EXPECT_EQ(u.DSL, 60);
  EXPECT_EQ(u.CallsToday, 4);
}

TEST(UserRecordTest, LengthByteAboveFieldReadsFullWidthNeverPastIt) {
  struct Row {
    const char* name;
    std::size_t offset;
    std::size_t taken;  // characters the field holds
    // A plain function pointer, to which the captureless lambdas below convert. Returning a view
    // lets fields of different widths share one table.
    std::string_view (*get)(const UserRecord&);
  };
  const std::vector<Row> rows = {
      {"Handle", 0, 36, [](const UserRecord& u) { return u.Handle.view(); }},
      {"Street", 74, 61, [](const UserRecord& u) { return u.Street.view(); }},
      {"City", 136, 30, [](const UserRecord& u) { return u.City.view(); }},
      {"SysOpComment", 167, 34, [](const UserRecord& u) { return u.SysOpComment.view(); }},
      {"Phone", 219, 12, [](const UserRecord& u) { return u.Phone.view(); }},
      {"ZipCode", 232, 231, [](const UserRecord& u) { return u.ZipCode.view(); }},
  };
  for (const Row& row : rows) {
    // The field's characters are 'a'; every byte after them is 'Z'.
    const auto built = RecordBytes(kUserRecordSize, 'Z')
                           .TextWithLength(row.offset, 255, std::string(row.taken, 'a'));
    // With a length byte of 255, Phone at 219 must stop after its 12 characters, at 231, just
    // before ZipCode's length byte at 232. A single Z in the result means the read went past the
    // field.
    const UserRecord u = DecodeUserRecord(built.bytes());
    EXPECT_EQ(row.get(u), std::string(row.taken, 'a')) << row.name;
  }
}

TEST(UserRecordTest, WritesBackEveryByteItDidNotChange) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    const auto original = ToArray<kUserRecordSize>(RandomBytes(kUserRecordSize, seed));
    UserRecord u = DecodeUserRecord(original);
    EXPECT_EQ(EncodeUserRecord(u), original) << "unchanged record, seed " << seed;

    // The cast wraps 255 to 0, which is still a change, so exactly two positions differ for every
    // seed.
    u.SL = static_cast<std::uint8_t>(u.SL + 1);
    u.DSL = static_cast<std::uint8_t>(u.DSL + 1);
    EXPECT_EQ(Differences(EncodeUserRecord(u), original), (std::vector<std::size_t>{497, 498}))
        << "seed " << seed;
  }
  // Setting a level to the value it already has writes nothing.
  const auto hand = ToArray<kUserRecordSize>(HandBuiltUser().bytes());
  UserRecord u = DecodeUserRecord(hand);
  u.SL = 50;
  u.DSL = 1;
  const auto written = EncodeUserRecord(u);
  EXPECT_EQ(Differences(written, hand), (std::vector<std::size_t>{498}));
  EXPECT_EQ(written[498], 1);
}

RecordBytes HandBuiltDir() {
  RecordBytes dir(kDirRecordSize);
  std::string description;
  // The digits repeat every ten, so each character tells its place in the text modulo ten.
  for (int i = 0; i < 81; ++i) description.push_back(static_cast<char>('0' + i % 10));
  dir.Text(0, "GAMES   .ZIP").TextWithLength(13, 81, description).Word(95, 0x1234);
  // Each byte behind the size holds its own offset, cut to eight bits, so a lost or shifted byte
  // shows in a comparison.
  for (std::size_t i = 97; i < kDirRecordSize; ++i) dir.Byte(i, static_cast<std::uint8_t>(i));
  return dir;
}

TEST(DirRecordTest, DecodesNameFirst75DescriptionCharactersAndSize) {
  const DirRecord d = DecodeDirRecord(HandBuiltDir().bytes());
  EXPECT_EQ(d.Name, "GAMES   .ZIP");
  ASSERT_EQ(d.Description.size(), 75u);
  // Indexes 70 to 74 hold 01234, which proves that the cut drops the last 6 of the 81 characters
  // and nothing else.
  EXPECT_EQ(d.Description.view().substr(70), "01234");
  EXPECT_EQ(d.SizeBlocks, 0x1234);
}

TEST(DirRecordTest, RewritesOnlyNameAndSize) {
  const auto original = ToArray<kDirRecordSize>(HandBuiltDir().bytes());
  DirRecord d = DecodeDirRecord(original);
  // Description holds only 75 of the 81 stored characters, so it must not be written back over the
  // record; otherwise the last six would be lost.
  EXPECT_EQ(EncodeDirRecord(d), original);

  d.Name = "GAMES   .ARJ";
  d.SizeBlocks = 7;
  const auto written = EncodeDirRecord(d);
  // The name keeps its length (12): only the extension's letters and the size change.
  EXPECT_EQ(Differences(written, original), (std::vector<std::size_t>{10, 11, 12, 95, 96}));
  EXPECT_EQ(std::string(written.begin() + 1, written.begin() + 13), "GAMES   .ARJ");
  // The size is stored low byte first: 0x1234 stood as 0x34, 0x12, and 7 becomes 7, 0.
  EXPECT_EQ(written[95], 7);
  EXPECT_EQ(written[96], 0);
}

TEST(TagRecordsTest, EveryTruncationAndRandomBytesDecodeWithinBounds) {
  // Exact-size copies, so that a read past the span is a sanitizer error.
  auto prefixes = [](const std::vector<std::uint8_t>& full, auto decode) {
    // The bound is inclusive, so both the empty span and the whole record are tried.
    for (std::size_t n = 0; n <= full.size(); ++n) {
      const std::vector<std::uint8_t> prefix(full.begin(),
                                             full.begin() + static_cast<std::ptrdiff_t>(n));
      decode(prefix, n);
    }
  };
  const auto user = HandBuiltUser().bytes();
  prefixes(user, [&](const std::vector<std::uint8_t>& p, std::size_t n) {
    const UserRecord u = DecodeUserRecord(p);
    // What was given is kept, the rest reads as 0.
    EXPECT_TRUE(std::equal(p.begin(), p.end(), u.Raw.begin())) << n;
    EXPECT_TRUE(std::all_of(u.Raw.begin() + static_cast<std::ptrdiff_t>(n), u.Raw.end(),
                            [](std::uint8_t b) { return b == 0; }))
        << n;
    // SL is the byte at 497, so it needs 498 bytes: n = 497 gives 0 and n = 498 gives 50.
    EXPECT_EQ(u.SL, n > 497 ? 50 : 0) << n;
  });
  const auto dir = HandBuiltDir().bytes();
  prefixes(dir, [&](const std::vector<std::uint8_t>& p, std::size_t n) {
    const DirRecord d = DecodeDirRecord(p);
    // With 1 to 12 bytes the length byte already says 12 but characters are missing, so the name
    // is checked only when nothing or all of it is there.
    if (n == 0 || n >= 13) {
      EXPECT_EQ(d.Name, n >= 13 ? "GAMES   .ZIP" : "") << n;
    }
    EXPECT_EQ(EncodeDirRecord(d), ToArray<kDirRecordSize>(p)) << n;
  });
  const auto status = RecordBytes(kStatusRecordSize).Text(814, "C:\\G\\").bytes();
  prefixes(status, [&](const std::vector<std::uint8_t>& p, std::size_t n) {
    const StatusRecord s = DecodeStatusRecord(p);
    // The length byte is at 814 and the five characters at 815 to 819, so the text is complete
    // from 820 bytes on. The lengths between are decoded but not compared.
    if (n <= 814 || n >= 820) {
      EXPECT_EQ(s.GfilesDir, n >= 820 ? "C:\\G\\" : "") << n;
    }
  });
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    const auto noise = RandomBytes(seed * 160, seed);
    const UserRecord u = DecodeUserRecord(noise);
    // ToArray pads or cuts the noise to the record's size, so one comparison serves inputs of any
    // length.
    EXPECT_EQ(EncodeUserRecord(u), ToArray<kUserRecordSize>(noise)) << seed;
    const DirRecord d = DecodeDirRecord(noise);
    EXPECT_EQ(EncodeDirRecord(d), ToArray<kDirRecordSize>(noise)) << seed;
    EXPECT_LE(DecodeStatusRecord(noise).GfilesDir.size(), 40u);
  }
}

}  // namespace
}  // namespace kelvane
