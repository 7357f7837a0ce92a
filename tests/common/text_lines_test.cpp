/*
 * Pins down how a DOS text is cut into lines. SplitDosLines returns them all at once, cut at 255
 * characters, while DosLineReader hands them out one by one with the caller's own limit. Fixed
 * cases settle the line-end rules, and random bytes check what must hold for any input.
 */
#include "common/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/records_fixture.h"

namespace kelvane {
namespace {

using Lines = std::vector<std::string>;

// CR LF is one line end, but LF CR is two and leaves an empty line between. A line end that closes
// the text starts no further line.
TEST(DosLinesTest, SplitsAsPascalReadLnDoes) {
  const std::string long_line = std::string(255, 'a') + std::string(45, 'b');
  struct Row {
    const char* name;
    std::string input;
    Lines expected;
  };
  const std::vector<Row> rows = {
      {"CR LF", "C:\\UP\\\r\nD:\\\r\n", {"C:\\UP\\", "D:\\"}},
      {"LF alone", "A\nB", {"A", "B"}},
      {"CR alone", "A\rB\r", {"A", "B"}},
      {"LF CR is two line ends", "A\n\rB", {"A", "", "B"}},
      {"blank lines take part", "\r\n\r\nX\r\n", {"", "", "X"}},
      {"last line without line end", "A\r\nB", {"A", "B"}},
      {"empty file", "", {}},
      {"Ctrl-Z after the last line", "A\r\n\x1A", {"A"}},
      {"Ctrl-Z ends the file mid-line",
       "AB\x1A"
       "C\r\nD\r\n",
       {"AB"}},
      {"blanks are kept", "  A \r\n", {"  A "}},
      {"NUL bytes are characters", std::string("A\0B\r\n", 5), {std::string("A\0B", 3)}},
      {"300-character line is cut at 255",
       long_line + "\r\nNEXT\r\n",
       {std::string(255, 'a'), "NEXT"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(SplitDosLines(row.input), row.expected) << row.name;
  }
}

TEST(DosLinesTest, ReaderStreamsLinesWithItsOwnLimit) {
  DosLineReader reader("GAMES.ZIP\r\nAVERYLONGNAME.TXT\r\n", 12);
  EXPECT_FALSE(reader.AtEnd());
  EXPECT_EQ(reader.Next(), "GAMES.ZIP");
  // The characters past the limit are dropped, not returned as another line, so the reader is at
  // its end afterwards.
  EXPECT_EQ(reader.Next(), "AVERYLONGNAM");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_EQ(reader.Next(), std::nullopt);
}

TEST(DosLinesTest, RandomBytesGiveBoundedLinesWithoutLineEnds) {
  for (std::uint32_t seed = 0; seed < 50; ++seed) {
    const auto noise = test::RandomBytes(seed * 37, seed);
    const std::string_view text(reinterpret_cast<const char*>(noise.data()), noise.size());
    for (const std::string& line : SplitDosLines(text)) {
      EXPECT_LE(line.size(), kDosLineMax) << seed;
      EXPECT_EQ(line.find_first_of("\r\n\x1A"), std::string::npos) << seed;
    }
  }
}

}  // namespace
}  // namespace kelvane
