/*
 * Pins down the text and number helpers with fixed inputs and expected results: signed parsing
 * that gives nullopt on failure, upper-casing that leaves CP437 bytes alone, and plain decimal
 * output. The tests share no state.
 */
#include "common/pascal.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kelvane {
namespace {

// Leading blanks are skipped, but a tab, a trailing blank or a blank inside the number fails the
// whole parse. Range is judged by value, not digit count: 0000000000000012 gives 12, while 32768
// gives nullopt.
TEST(PascalTest, ParseInt16FollowsVal) {
  struct Row {
    std::string text;
    std::optional<std::int16_t> expected;
  };
  const std::vector<Row> rows = {
      {" 12", 12},
      {"12 ", std::nullopt},
      {"x", std::nullopt},
      {"-1", -1},
      {"32767", 32767},
      {"32768", std::nullopt},
      {"", std::nullopt},
      {"00", 0},
      {"-32768", -32768},
      {"-32769", std::nullopt},
      {"+5", 5},
      {"-", std::nullopt},
      {"   ", std::nullopt},
      {"1 2", std::nullopt},
      {"- 1", std::nullopt},
      {"0000000000000012", 12},
      {"99999999999999999999", std::nullopt},
      {"\t5", std::nullopt},
      {"5x", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ParseInt16(row.text), row.expected) << '"' << row.text << '"';
  }
}

TEST(PascalTest, ParseInt32CoversTheLongIntRange) {
  EXPECT_EQ(ParseInt32("2147483647"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(ParseInt32(" -2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(ParseInt32("2147483648"), std::nullopt);
  // 40000 is above the 16-bit maximum of 32767, so this fails if the value passes through a
  // narrower type.
  EXPECT_EQ(ParseInt32("40000"), 40000);
  EXPECT_EQ(ParseInt32("40000 "), std::nullopt);
}

TEST(PascalTest, UpperCaseChangesOnlyAsciiLetters) {
  // '`' and '{' border the lower-case letters; 0x84 and 0xA4 are CP437's a-umlaut and n-tilde.
  EXPECT_EQ(UpperCase("c:\\up\\games.zip"), "C:\\UP\\GAMES.ZIP");
  EXPECT_EQ(UpperCase("`az{\x84\xA4@AZ["), "`AZ{\x84\xA4@AZ[");
}

TEST(PascalTest, DecimalTextHasNoPadding) {
  EXPECT_EQ(DecimalText(0), "0");
  EXPECT_EQ(DecimalText(256), "256");
  EXPECT_EQ(DecimalText(-1), "-1");
  EXPECT_EQ(DecimalText(std::numeric_limits<std::int32_t>::min()), "-2147483648");
}

}  // namespace
}  // namespace kelvane
