/*
 * Checks the configuration record's codec from both sides: hand-built bytes are decoded and
 * compared by field, and the defaults are encoded and compared by offset. The field table is first
 * shown to cover the record, then used to compare fields at each cut length. Encoding works over a
 * buffer that already holds a record, so the round-trip tests start from a copy of the original
 * bytes and expect whatever the fields did not change to survive.
 */
#include "common/scan_config.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "tests/support/records_fixture.h"

namespace kelvane {
namespace {

using test::RandomBytes;
using test::RecordBytes;

// True when member `field` holds the same value in a and b.
bool SameField(const ScanConfigField& field, const ScanConfig& a, const ScanConfig& b) {
  // The member pointers in the table differ in type, so visit calls the generic lambda with the
  // one this entry holds and the comparison uses that field's own type.
  return std::visit([&](auto member) { return a.*member == b.*member; }, field.member);
}

// Needs at least kScanConfigSize bytes in v: copy_n takes exactly that many and would read past
// the end of a shorter vector.
std::array<std::uint8_t, kScanConfigSize> ToArray(const std::vector<std::uint8_t>& v) {
  std::array<std::uint8_t, kScanConfigSize> a{};
  std::copy_n(v.begin(), kScanConfigSize, a.begin());
  return a;
}

// Walks the table in order, with next as the first byte not yet claimed. A gap or an overlap shows
// as an offset unequal to next, and the final check catches a table that stops before the record's
// end or runs past it.
TEST(ScanConfigTest, FieldsTileTheRecordWithoutGapOrOverlap) {
  std::size_t next = 0;
  std::set<std::string_view> names;
  for (const ScanConfigField& f : kScanConfigFields) {
    EXPECT_EQ(f.offset, next) << f.name << " does not begin where the field before it ends";
    EXPECT_TRUE(names.insert(f.name).second) << f.name << " is listed twice";
    next = f.offset + f.width;
  }
  EXPECT_EQ(next, kScanConfigSize);
}

TEST(ScanConfigTest, DecodesHandBuiltRecord) {
  const auto bytes = RecordBytes(kScanConfigSize)
                         .Text(0, "Kelvane Version 6.90")
                         .Text(63, "The Lumbrix")
                         .Text(143, "C:\\BBS")
                         .Byte(435, 1)
                         .Byte(436, 0)
                         .Word(437, 0x0105)
                         .Text(440, "ZIP")
                         .Byte(444, 7)  // any non-zero byte is on
                         .Text(1294, std::string(255, 'M'))
                         .Byte(1554, 32)
                         .Byte(1555, 'N')
                         .Word(1557, 0xFFFE)
                         .Word(1559, 0x0203)
                         .Word(1561, 0x0405)
                         .Text(1692, "D:\\CVT")
                         .Byte(1823, 1)
                         .Text(1904, std::string(79, 'B'))
                         .bytes();
  const ScanConfig c = DecodeScanConfig(bytes);
  EXPECT_EQ(c.VersionText, "Kelvane Version 6.90");
  EXPECT_EQ(c.BoardName, "The Lumbrix");
  EXPECT_EQ(c.BbsPath, "C:\\BBS");
  EXPECT_TRUE(c.CrcCheck);
  EXPECT_FALSE(c.NestingSearch);
  EXPECT_EQ(c.Reserved2, 0x0105);
  EXPECT_EQ(c.ConvertFormat, "ZIP");
  EXPECT_TRUE(c.GifCompression);
  EXPECT_EQ(c.GifUtility, "");
  EXPECT_EQ(c.UserMsgFile, std::string(255, 'M'));
  EXPECT_EQ(c.BeepChar, 32);
  EXPECT_EQ(c.ColourCodes, 'N');
  // ExemptSL is a signed word: 0xFFFE is 65534, and 65534 - 65536 gives -2.
  EXPECT_EQ(c.ExemptSL, -2);
  EXPECT_EQ(c.NewSL, 0x0203);
  EXPECT_EQ(c.NewDSL, 0x0405);
  EXPECT_EQ(c.WorkDir, "");
  EXPECT_EQ(c.ConvertWorkDir, "D:\\CVT");
  EXPECT_FALSE(c.UseTrashDel);
  EXPECT_TRUE(c.UseTrashCan);
  EXPECT_EQ(c.BadCrcDir, std::string(79, 'B'));
}

TEST(ScanConfigTest, LengthByteAboveFieldReadsFullWidthOnly) {
  // ConvertFormat holds 3 characters; GifCompression's byte follows at 444.
  const auto bytes = RecordBytes(kScanConfigSize)
                         .TextWithLength(440, 200, "ARJ")
                         .Byte(444, 'X')
                         .TextWithLength(1904, 255, std::string(79, 'C'))
                         .bytes();
  // Both length bytes claim more than their fields hold, 200 against 3 and 255 against 79.
  // Believing the first would pull the X at 444 into ConvertFormat.
  const ScanConfig c = DecodeScanConfig(bytes);
  EXPECT_EQ(c.ConvertFormat, "ARJ");
  EXPECT_EQ(c.BadCrcDir, std::string(79, 'C'));
}

TEST(ScanConfigTest, DefaultRecordHasTheSetupValuesAtTheirOffsets) {
  std::array<std::uint8_t, kScanConfigSize> bytes{};
  EncodeScanConfig(DefaultScanConfig(), bytes);

  struct Row {
    std::size_t offset;
    std::string expected;  // the bytes from offset on, length byte included for texts
  };
  // Builds a counted text, the length byte and then the characters, so an empty text is a single
  // zero byte.
  auto text = [](std::string_view s) {
    return std::string(1, static_cast<char>(s.size())) + std::string(s);
  };
  // Byte rows give an explicit length because a plain literal would end at its first zero. In the
  // 13 bytes from 1550, offset 1554 holds BeepChar 7, 1555 holds ColourCodes Y, and the words at
  // 1557, 1559 and 1561 are 255, 1 and 1, low byte first.
  const std::vector<Row> rows = {
      {0, text("Kelvane Version 6.90")},
      {26, text("Arlo Pennick")},
      {63, text("The Lumbrix")},
      {112, text("")},
      {143, text("")},
      {224, text("")},
      {265, text("")},
      {306, text("")},
      {435, std::string("\x01\x01\x05\x00\x00", 5)},  // CrcCheck .. ConvertUploads
      {440, text("ARJ") + std::string(1, '\0')},
      {445, text("c:\\utils\\archives\\giflite.exe ")},
      {574, text("/o /t -9 -b")},
      {609, std::string(1, '\0')},
      {610, text("c:\\utils\\archives\\zn.exe ")},
      {739, text("/O ")},
      {774, std::string(1, '\0')},
      {775, text("c:\\utils\\archives\\bbs_ad.txt")},
      {904, text("c:\\bbs\\kelvane\\viriuser.bul ")},
      {1033, std::string(1, '\x01')},
      {1034, text("c:\\bbs\\gfiles\\trashcan.fil")},
      {1163, text("~^3Sorry but file already exists here^9!")},
      {1209, text("")},
      {1290, std::string("\x00\x00\x00\x00", 4)},  // Reserved4, VirusBulletin, UserMsgLog
      {1294, text("USER1.MSG")},
      {1550, std::string("\x00\x00\x00\x00\x07Y\x01\xFF\x00\x01\x00\x01\x00", 13)},
      {1563, text("Kelvane_Default_Work_Directory")},
      {1692, text("Kelvane_Default_Work_Directory")},
      {1821, std::string("\x01\x00\x00", 3)},
      {1824, text("C:\\VIRUS")},
      {1904, text("C:\\BAD-CRC")},
  };
  for (const Row& row : rows) {
    // Compares only as many bytes as the row lists, so the spare room behind a short text is not
    // checked.
    const std::string actual(reinterpret_cast<const char*>(bytes.data()) + row.offset,
                             row.expected.size());
    EXPECT_EQ(actual, row.expected) << "at offset " << row.offset;
  }
  // A default text longer than its field would come back cut and fail here.
  EXPECT_EQ(DecodeScanConfig(bytes), DefaultScanConfig());
}

// Random length bytes can exceed their fields and random flags can be neither 0 nor 1, so writing
// every decoded value out afresh would alter them. Bytes whose decoded value is unchanged must
// therefore stay as they are in the buffer.
TEST(ScanConfigTest, RandomRecordRoundTripsByteForByte) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    const auto original = ToArray(RandomBytes(kScanConfigSize, seed));
    auto bytes = original;
    EncodeScanConfig(DecodeScanConfig(bytes), bytes);
    EXPECT_EQ(bytes, original) << "seed " << seed;
  }
}

TEST(ScanConfigTest, ChangedFieldsAloneAreRewritten) {
  const auto original = ToArray(RandomBytes(kScanConfigSize, 99));
  ScanConfig c = DecodeScanConfig(original);
  // Nine characters: the length byte goes to 63 and the text to 64 through 72. What the old name
  // held behind that must stay.
  c.BoardName = "New Board";
  c.UseTrashCan = !c.UseTrashCan;
  // The sum is computed as int and cast back, so 32767 wraps to -32768 and still counts as a
  // change.
  c.ExemptSL = static_cast<std::int16_t>(c.ExemptSL + 1);
  auto bytes = original;
  EncodeScanConfig(c, bytes);

  EXPECT_EQ(DecodeScanConfig(bytes), c);
  // Only the length byte and the characters of BoardName, and the two other fields, move.
  const std::set<std::size_t> may_change = {63, 64, 65, 66,   67,   68,  69,
                                            70, 71, 72, 1823, 1557, 1558};
  for (std::size_t i = 0; i < kScanConfigSize; ++i) {
    if (!may_change.contains(i)) {
      EXPECT_EQ(bytes[i], original[i]) << "byte " << i;
    }
  }
  // A changed flag is stored as exactly 1 or 0, even if the old byte was another non-zero value.
  EXPECT_EQ(bytes[1823], c.UseTrashCan ? 1 : 0);
}

TEST(ScanConfigTest, EveryTruncationAndRandomBytesDecodeWithinBounds) {
  const auto full = RecordBytes(kScanConfigSize, 0x41)  // texts of 'A's with length 0x41
                        .Text(0, "Kelvane Version 6.90")
                        .Byte(1554, 7)
                        .bytes();
  const ScanConfig whole = DecodeScanConfig(full);
  const ScanConfig empty;
  for (std::size_t n = 0; n <= kScanConfigSize; ++n) {
    // An exact-size copy, so that a read past the span is a sanitizer error.
    const std::vector<std::uint8_t> prefix(full.begin(),
                                           full.begin() + static_cast<std::ptrdiff_t>(n));
    const ScanConfig c = DecodeScanConfig(prefix);
    // A field wholly inside the prefix must equal the full decode, and one wholly outside must
    // equal a default-constructed ScanConfig. With n = 436, CrcCheck at 435 is compared with whole
    // and NestingSearch at 436 with empty. A field cut in the middle is not compared, only
    // decoded.
    for (const ScanConfigField& f : kScanConfigFields) {
      if (f.offset + f.width <= n) {
        EXPECT_TRUE(SameField(f, c, whole)) << f.name << " with " << n << " bytes";
      } else if (f.offset >= n) {
        EXPECT_TRUE(SameField(f, c, empty)) << f.name << " with " << n << " bytes";
      }
    }
  }
  // Sizes run from 0 to 49 * 41 = 2009 bytes. The main point is that decoding stays inside the
  // span whatever the length bytes say.
  for (std::uint32_t seed = 0; seed < 50; ++seed) {
    const auto noise = RandomBytes(seed * 41, seed);
    const ScanConfig c = DecodeScanConfig(noise);
    EXPECT_LE(c.UserMsgFile.size(), 255u);
  }
}

}  // namespace
}  // namespace kelvane
