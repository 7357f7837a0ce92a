/*
 * Checks the translation between CP437 bytes and Unicode in both directions: a table of known
 * bytes goes through the code point and UTF-8 functions, then a loop over bytes 1 to 255 shows
 * that the mapping can be reversed.
 */
#include "platform/pc/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace kelvane::pc {
namespace {

TEST(Cp437Test, SpotChecks) {
  struct Case {
    std::uint8_t byte;
    char32_t code_point;
    const char* utf8;
  };
  const Case cases[] = {
      {0xC9, 0x2554, "\xE2\x95\x94"},  // double box corner
      {0xB0, 0x2591, "\xE2\x96\x91"},  // light shade
      {0xCD, 0x2550, "\xE2\x95\x90"},
      {0xBA, 0x2551, "\xE2\x95\x91"},
      {0x01, 0x263A, "\xE2\x98\xBA"},  // smiley
      {0x1F, 0x25BC, "\xE2\x96\xBC"},
      {0x7F, 0x2302, "\xE2\x8C\x82"},  // house
      {0x82, 0x00E9, "\xC3\xA9"},
      {0xFF, 0x00A0, "\xC2\xA0"},
      {0x00, 0x0020, " "},
      {'A', 'A', "A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.code_point) << std::hex << int{c.byte};
    EXPECT_EQ(Cp437ToUtf8(c.byte), c.utf8) << std::hex << int{c.byte};
  }
}

TEST(Cp437Test, EveryByteHasItsOwnGlyphAndMapsBack) {
  std::set<char32_t> seen;
  // Byte 0 is left out because it shares U+0020 with byte 0x20: the set would report a duplicate,
  // and one code point can map back to only one of the two.
  for (int byte = 1; byte < 256; ++byte) {
    const char32_t cp = Cp437ToUnicode(static_cast<std::uint8_t>(byte));
    EXPECT_TRUE(seen.insert(cp).second) << "duplicate glyph for " << byte;
    EXPECT_EQ(UnicodeToCp437(cp), byte) << byte;
  }
  EXPECT_EQ(UnicodeToCp437(U'\u20AC'), std::nullopt);  // the euro sign is not in CP437
}

}  // namespace
}  // namespace kelvane::pc
