// A frame of a screen log as text: every cell's character (never its attribute), CP437 in
// UTF-8, each of the 25 lines cut after its last visible character; and the frame number as
// a SysOp types it.

#include "viewer/screen_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kelvane::viewer {
namespace {

// A cleared screen (blanks in 07h) with `text` written from col,row (1-based) in `attr`.
struct Frame {
  pc::ScreenImage image{};
  Frame() {
    for (std::size_t i = 0; i < image.size(); i += 2) {
      image[i] = 0x20;
      image[i + 1] = 0x07;
    }
  }
  Frame& Put(int col, int row, const std::string& text, std::uint8_t attr = 0x1E) {
    std::size_t at = static_cast<std::size_t>((row - 1) * 80 + (col - 1)) * 2;
    for (const char ch : text) {
      image[at++] = static_cast<std::uint8_t>(ch);
      image[at++] = attr;
    }
    return *this;
  }
};

// Line `row` (1-based) of a frame's text, without its '\n'.
std::string Line(const std::string& text, int row) {
  std::size_t at = 0;
  for (int i = 1; i < row; ++i) at = text.find('\n', at) + 1;
  return text.substr(at, text.find('\n', at) - at);
}

TEST(FrameAsTextTest, EachLineHoldsTheCharactersUpToItsLastVisibleOne) {
  Frame frame;
  frame
      .Put(1, 1, "\xC9\xCD\xCD\xBB Kelvane")  // box corners and lines
      .Put(3, 2, "\x01 caf\x82")              // a control byte's glyph, a CP437 letter
      .Put(80, 25, "Z");                      // the very last cell
  // A row of NUL cells, and a row of blanks whose attributes are printable bytes: both show
  // nothing, and an attribute never shows as a character.
  frame.Put(1, 3, std::string(80, '\0'), 0x00);
  frame.Put(1, 4, std::string(80, ' '), 'A');
  // Blanks inside a line stay; NUL and blank cells after its last character go.
  frame.Put(1, 5, std::string("a  b") + std::string(10, '\0') + "   ", 0x70);

  const std::string text = FrameAsText(frame.image);
  std::string expected =
      "\u2554\u2550\u2550\u2557 Kelvane\n"
      "  \u263A caf\u00E9\n"
      "\n"
      "\n"
      "a  b\n";
  for (int row = 6; row <= 24; ++row) expected += "\n";
  expected += std::string(79, ' ') + "Z\n";
  EXPECT_EQ(text, expected);
}

TEST(FrameAsTextTest, EveryByteShowsItsGlyphInItsOwnCell) {
  // The 256 bytes in order, 80 cells a row: 00h..4Fh in row 1, ..., F0h..FFh in row 4.
  Frame frame;
  for (int byte = 0; byte < 256; ++byte) {
    frame.Put(byte % 80 + 1, byte / 80 + 1, std::string(1, static_cast<char>(byte)), 0x07);
  }
  const std::string text = FrameAsText(frame.image);
  // 00h is a blank even at the start of a line; 01h..07h are the smileys and card suits.
  EXPECT_EQ(Line(text, 1).substr(0, 22), " \u263A\u263B\u2665\u2666\u2663\u2660\u2022")
      << Line(text, 1);
  // 7Fh, the house, is row 2's 48th cell, after 47 ASCII ones.
  EXPECT_EQ(Line(text, 2).substr(47, 3), "\u2302") << Line(text, 2);
  // FFh shows as a no-break space: a character of its own, not a blank to cut.
  EXPECT_EQ(Line(text, 4),
            "\u2261\u00B1\u2265\u2264\u2320\u2321\u00F7\u2248"
            "\u00B0\u2219\u00B7\u221A\u207F\u00B2\u25A0\u00A0");
}

TEST(ParseFrameNumberTest, OnlyDecimalDigitsAreANumber) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    std::optional<std::uint64_t> number;
  };
  const Case cases[] = {
      {"1", 1},
      {"007", 7},
      {"0", 0},  // a number, but no frame: the range check answers it
      {"18446744073709551615", kMost},
      {"99999999999999999999999", kMost},  // past 64 bits: still larger than any log
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1x", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseFrameNumber(c.text), c.number) << "\"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace kelvane::viewer
