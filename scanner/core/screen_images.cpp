#include "scanner/core/screen_images.h"

#include <string_view>

namespace kelvane::scanner {
namespace {

// Code page 437 box-drawing characters.
constexpr std::uint8_t kTopLeft = 0xC9, kTopRight = 0xBB, kBottomLeft = 0xC8, kBottomRight = 0xBC,
                       kHorizontal = 0xCD, kVertical = 0xBA, kTeeLeft = 0xCC, kTeeRight = 0xB9,
                       kTeeUp = 0xCA, kSingleRule = 0xC4;

// Attributes: background in the high nibble, text colour in the low one, 80h blinks.
constexpr std::uint8_t kPlain = 0x0F;         // white on black
constexpr std::uint8_t kStageColumn = 0x1B;   // light cyan on blue
constexpr std::uint8_t kTitleBox = 0x71;      // blue on light grey
constexpr std::uint8_t kTitleText = 0x70;     // black on light grey
constexpr std::uint8_t kTitleDash = 0x7F;     // white on light grey
constexpr std::uint8_t kTitleDate = 0x71;     // blue on light grey
constexpr std::uint8_t kTitleSlash = 0x78;    // dark grey on light grey
constexpr std::uint8_t kActivityBox = 0x4E;   // yellow on red
constexpr std::uint8_t kActivityFill = 0x4F;  // white on red
constexpr std::uint8_t kActivityLine = 0x0E;  // yellow on black
constexpr std::uint8_t kCyanBox = 0x30;       // black on cyan
constexpr std::uint8_t kCyanLabel = 0x31;     // blue on cyan
constexpr std::uint8_t kCyanSlash = 0x38;     // dark grey on cyan

class Painter {
 public:
  Painter() {
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col) Put(col, row, ' ', kPlain);
  }

  void Put(int col, int row, std::uint8_t ch, std::uint8_t attr) {
    const std::size_t at = static_cast<std::size_t>(((row - 1) * 80 + (col - 1)) * 2);
    image_[at] = ch;
    image_[at + 1] = attr;
  }

  void Text(int col, int row, std::string_view text, std::uint8_t attr) {
    for (char c : text) Put(col++, row, static_cast<std::uint8_t>(c), attr);
  }

  void Fill(int col, int last_col, int row, std::uint8_t ch, std::uint8_t attr) {
    for (int c = col; c <= last_col; ++c) Put(c, row, ch, attr);
  }

  // One row of a double-line box: left character, a run of fill, right character.
  void BoxRow(int col, int last_col, int row, std::uint8_t left, std::uint8_t fill,
              std::uint8_t right, std::uint8_t attr) {
    Put(col, row, left, attr);
    Fill(col + 1, last_col - 1, row, fill, attr);
    Put(last_col, row, right, attr);
  }

  void Box(int col, int last_col, int row, int last_row, std::uint8_t attr) {
    BoxRow(col, last_col, row, kTopLeft, kHorizontal, kTopRight, attr);
    for (int r = row + 1; r < last_row; ++r)
      BoxRow(col, last_col, r, kVertical, ' ', kVertical, attr);
    BoxRow(col, last_col, last_row, kBottomLeft, kHorizontal, kBottomRight, attr);
  }

  const ScreenImage& image() const { return image_; }

 private:
  ScreenImage image_{};
};

// The nine stage slots on rows 2, 4, ..., 18 with double rules between them.
void PaintStageColumn(Painter& p) {
  p.BoxRow(2, 29, 1, kTopLeft, kHorizontal, kTopRight, kStageColumn);
  for (int row = 2; row <= 18; ++row) {
    if (row % 2 == 0) {
      p.BoxRow(2, 29, row, kVertical, ' ', kVertical, kStageColumn);
    } else {
      p.BoxRow(2, 29, row, kTeeLeft, kHorizontal, kTeeRight, kStageColumn);
    }
  }
  p.BoxRow(2, 29, 19, kBottomLeft, kHorizontal, kBottomRight, kStageColumn);
}

void PaintTitle(Painter& p) {
  p.Box(31, 79, 1, 4, kTitleBox);
  p.Fill(32, 78, 2, ' ', kTitleText);
  p.Fill(32, 78, 3, ' ', kTitleText);
  int col = 35;
  auto piece = [&](std::string_view text, std::uint8_t attr) {
    p.Text(col, 2, text, attr);
    col += static_cast<int>(text.size());
  };
  piece("Kelvane Version 6.90 ", kTitleText);
  piece("- ", kTitleDash);
  piece("Released 05", kTitleDate);
  piece("/", kTitleSlash);
  piece("10", kTitleDate);
  piece("/", kTitleSlash);
  piece("92", kTitleDate);
}

// The activity title on rows 18 and 19 and the activity box below it, whose top rule joins
// the title box at column 31.
void PaintActivityWindow(Painter& p) {
  p.BoxRow(31, 79, 18, kTopLeft, kHorizontal, kTopRight, kActivityBox);
  p.Put(31, 19, kVertical, kActivityBox);
  p.Fill(32, 43, 19, ' ', kActivityFill);
  p.Text(44, 19, "Current Activity Window", kPlain);
  p.Fill(67, 78, 19, ' ', kActivityFill);
  p.Put(79, 19, kVertical, kActivityBox);

  p.BoxRow(2, 79, 20, kTopLeft, kHorizontal, kTeeRight, kActivityBox);
  p.Put(31, 20, kTeeUp, kActivityBox);
  p.Put(2, 21, kVertical, kActivityBox);
  p.Fill(3, 78, 21, ' ', kActivityLine);
  p.Put(79, 21, kVertical, kActivityBox);
  p.BoxRow(2, 79, 22, kBottomLeft, kHorizontal, kBottomRight, kActivityBox);
}

void PaintFrame(Painter& p) {
  PaintStageColumn(p);
  PaintTitle(p);
  PaintActivityWindow(p);
}

ScreenImage MakeStatusScreen() {
  Painter p;
  PaintFrame(p);
  p.Box(31, 79, 6, 8, kCyanBox);
  p.Box(31, 79, 9, 17, kCyanBox);
  p.Text(33, 10, "Upload Directory -", kCyanLabel);
  p.Text(33, 11, "Current File -", kCyanLabel);
  p.Text(33, 12, "Uploaders Name -", kCyanLabel);
  p.Text(33, 13, "Uploaders SL", kCyanLabel);
  p.Text(45, 13, "/", kCyanSlash);
  p.Text(46, 13, "DSL -", kCyanLabel);
  p.Text(33, 14, "Transfer Speed -", kCyanLabel);
  p.Text(33, 15, "Free Drive Space -", kCyanLabel);
  p.Text(33, 16, "MultiTasker -", kCyanLabel);
  return p.image();
}

// The frame of the two error screens: two cyan boxes on the right, mostly hidden by a
// black message panel over rows 7 to 15, columns 10 to 70.
void PaintErrorFrame(Painter& p) {
  PaintFrame(p);
  p.Box(31, 79, 6, 8, kCyanBox);
  p.Box(31, 79, 9, 16, kCyanBox);
  for (int row = 7; row <= 15; ++row) p.Fill(10, 70, row, ' ', kPlain);
  p.Fill(11, 69, 9, kSingleRule, 0x09);
}

ScreenImage MakeNoConfigScreen() {
  Painter p;
  PaintErrorFrame(p);
  p.Text(14, 8, "The Kelvn", kPlain);
  p.Text(23, 8, "690", 0x8F);
  p.Text(26, 8, ".Dat file was not found in this directory.", kPlain);
  p.Text(12, 10, "You will need to run KVCONF.Exe to create this file,", kPlain);
  p.Text(12, 11, "without it Kelvane has no information to work with. Please", kPlain);
  p.Text(12, 12, "refer to the KVGUIDE.Doc for more information on setting", kPlain);
  p.Text(12, 13, "up Kelvane with your BBS.", kPlain);
  return p.image();
}

ScreenImage MakeBadCommandScreen() {
  Painter p;
  PaintErrorFrame(p);
  constexpr std::uint8_t kRed = 0x04, kYellow = 0x0E, kLightCyan = 0x0B, kLightBlue = 0x09;
  p.Text(12, 8, "Invalid Command Line in your PostUL.Bat file...", kRed);
  struct Piece {
    std::string_view text;
    std::uint8_t attr;
  };
  auto line = [&](int col, int row, std::initializer_list<Piece> pieces) {
    for (const Piece& piece : pieces) {
      p.Text(col, row, piece.text, piece.attr);
      col += static_cast<int>(piece.text.size());
    }
  };
  line(12, 10,
       {{"Your ", kYellow},
        {"PostUL.Bat ", kLightCyan},
        {"file should contain the following lines:", kYellow}});
  line(13, 12,
       {{"E: ", kLightCyan}, {"<--- If Kelvane is on a drive different than the BBS", kPlain}});
  line(13, 13, {{"Cd\\Kelvane ", kLightCyan}, {"<--- Change to your Kelvane Directory", kPlain}});
  line(13, 14,
       {{"Kelvn", kLightCyan},
        {"### ", kLightBlue},
        {"%1 %2 %3 %4 %5 %6 ", kLightCyan},
        {"<--- ", kPlain},
        {"###", kLightBlue},
        {"=Current Version #", kPlain}});
  return p.image();
}

}  // namespace

const ScreenImage& StatusScreenImage() {
  static const ScreenImage image = MakeStatusScreen();
  return image;
}

const ScreenImage& NoConfigScreenImage() {
  static const ScreenImage image = MakeNoConfigScreen();
  return image;
}

const ScreenImage& BadCommandScreenImage() {
  static const ScreenImage image = MakeBadCommandScreen();
  return image;
}

}  // namespace kelvane::scanner
