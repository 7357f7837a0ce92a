/*
 * Exercises the text screen: writing, scrolling and control bytes, colour attributes, cursor moves
 * and shapes, saving and restoring whole images, and the log of frames on disk. Cells are read
 * back by column and row counted from 1. RecordingSink keeps what the screen reports to its
 * observer, while ReadFrames and FrameText take the log file apart. A log must be flushed, or its
 * Screen destroyed, before the file is read, because the end frame is written only then.
 */
#include "platform/pc/screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane::pc {
namespace {

// Records what the screen tells its observer.
class RecordingSink final : public ScreenSink {
 public:
  void ScreenChanged(const ScreenImage& image, int col, int row) override {
    last_image = image;
    last_col = col;
    last_row = row;
  }
  void CursorShapeChanged(CursorShape shape) override { shapes.push_back(shape); }
  void Beep() override {
    ++beeps;
    // Freezes the image last shown before the bell, so a test can tell text already reported from
    // text still to come.
    image_at_beep = last_image;
  }

  ScreenImage last_image{};
  ScreenImage image_at_beep{};
  int last_col = 0;
  int last_row = 0;
  int beeps = 0;
  std::vector<CursorShape> shapes;
};

// Reads characters through Cell and leaves the attributes out. The caller keeps from_col + count -
// 1 within the 80 columns.
std::string RowText(const Screen& screen, int row, int from_col, int count) {
  std::string text;
  for (int col = from_col; col < from_col + count; ++col) {
    text.push_back(static_cast<char>(screen.Cell(col, row).ch));
  }
  return text;
}

TEST(ScreenTest, StartsAsAClearedDosScreen) {
  Screen screen;
  // Attribute 0x07 is light grey on black: the low four bits are the foreground, the next three
  // the background and the top bit is blink.
  EXPECT_EQ(screen.Cell(1, 1), (ScreenCell{' ', 0x07}));
  EXPECT_EQ(screen.Cell(80, 25), (ScreenCell{' ', 0x07}));
  EXPECT_EQ(screen.TextAttr(), 0x07);
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 1);
}

TEST(ScreenTest, WriteWrapsAtColumn80AndScrollsAtTheBottom) {
  Screen screen;
  screen.GotoXY(1, 1);
  screen.Write("top");
  screen.GotoXY(1, 2);
  screen.Write("second");
  screen.SetTextAttr(0x1E);
  screen.GotoXY(1, 25);
  std::string text;
  // One full row plus 5 characters. The letters repeat only after 26, so text shifted by a column
  // would not match.
  for (int i = 0; i < 85; ++i) text.push_back(static_cast<char>('A' + i % 26));
  screen.Write(text);

  // The first 80 characters filled row 25, which scrolled up to row 24; 5 went on row 25.
  EXPECT_EQ(RowText(screen, 24, 1, 80), text.substr(0, 80));
  EXPECT_EQ(RowText(screen, 25, 1, 5), text.substr(80));
  EXPECT_EQ(screen.Cell(1, 25).attr, 0x1E);
  // The row scrolled in is blank in the attribute current at the scroll.
  EXPECT_EQ(screen.Cell(6, 25), (ScreenCell{' ', 0x1E}));
  EXPECT_EQ(screen.Cell(80, 25), (ScreenCell{' ', 0x1E}));
  // Everything moved up one row: row 1 now holds what was row 2.
  EXPECT_EQ(RowText(screen, 1, 1, 6), "second");
  // 85 - 80 leaves 5 characters on the last row, so the next free column is 6.
  EXPECT_EQ(screen.WhereX(), 6);
  EXPECT_EQ(screen.WhereY(), 25);
}

TEST(ScreenTest, WritingTheLastCellOfARowWrapsAtOnce) {
  Screen screen;
  screen.GotoXY(79, 3);
  screen.Write("xy");
  EXPECT_EQ(screen.Cell(80, 3).ch, 'y');
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 4);

  // At the bottom-right cell the whole screen scrolls, as the CRT unit does.
  screen.GotoXY(80, 25);
  // Filling column 80 wraps to the next row, and below row 25 there is none, so z ends up on row
  // 24 with an empty row under it.
  screen.Write("z");
  EXPECT_EQ(screen.Cell(80, 24).ch, 'z');
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 25);
}

TEST(ScreenTest, ControlBytes) {
  struct Case {
    const char* name;
    int col, row;
    std::string bytes;
    int want_col, want_row;
    std::string want_text;  // on the starting row from want_from
    int want_from;
  };
  // In the CR row, a and b land on columns 10 and 11, then c on column 1, which leaves eight
  // blanks between them and the cursor on 2. In the LF row, c lands on column 12 of row 6, so the
  // starting row shows only "ab". In the BS row the cursor steps from 12 back to 11, and c
  // replaces b.
  const Case cases[] = {
      {"CR returns to column 1", 10, 5, "ab\rc", 2, 5, "c        ab", 1},
      {"LF keeps the column", 10, 5, "ab\nc", 13, 6, "ab ", 10},
      {"BS steps back and overwrites", 10, 5, "ab\bc", 12, 5, "ac ", 10},
      {"BS stops at column 1", 1, 5, "\b\bq", 2, 5, "q ", 1},
      {"BEL writes nothing", 10, 5, "a\ab", 12, 5, "ab ", 10},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.GotoXY(c.col, c.row);
    screen.Write(c.bytes);
    EXPECT_EQ(screen.WhereX(), c.want_col) << c.name;
    EXPECT_EQ(screen.WhereY(), c.want_row) << c.name;
    EXPECT_EQ(RowText(screen, c.row, c.want_from, static_cast<int>(c.want_text.size())),
              c.want_text)
        << c.name;
  }
}

TEST(ScreenTest, LineFeedOnTheLastRowScrolls) {
  Screen screen;
  screen.GotoXY(3, 25);
  screen.Write("end");
  // Changed between the text and the line feed, so the new row can get 0x70 only from the
  // attribute in force at the scroll.
  screen.SetTextAttr(0x70);
  screen.Write("\n");
  EXPECT_EQ(RowText(screen, 24, 3, 3), "end");
  EXPECT_EQ(screen.Cell(3, 25), (ScreenCell{' ', 0x70}));
  // The text covered columns 3 to 5, and a line feed without a carriage return leaves the cursor
  // on 6.
  EXPECT_EQ(screen.WhereX(), 6);
  EXPECT_EQ(screen.WhereY(), 25);
}

TEST(ScreenTest, BellRingsThroughTheSinkAfterTheTextBeforeIt) {
  Screen screen;
  RecordingSink sink;
  screen.SetSink(&sink);
  screen.Write("ok\a!");
  EXPECT_EQ(sink.beeps, 1);
  // An image holds two bytes a cell, character then attribute, so index 2 is column 2 of row 1 and
  // index 4 is column 3.
  EXPECT_EQ(sink.image_at_beep[2], 'k');  // "ok" was shown when the bell rang
  EXPECT_EQ(sink.image_at_beep[4], ' ');  // "!" was not yet
  EXPECT_EQ(sink.last_image, screen.Image());
  // Three characters were printed; the bell byte takes no column.
  EXPECT_EQ(sink.last_col, 4);
}

TEST(ScreenTest, TextColorAndBackgroundComposeTheAttribute) {
  struct Case {
    const char* name;
    std::uint8_t start;
    // Wider than the byte the setters take, because 0 is a real colour (black) and cannot mean
    // "not set".
    int color;       // -1: not set
    int background;  // -1: not set
    std::uint8_t want;
  };
  // 14 + 0x80 is 0x8E, yellow with the blink bit, and background 1 adds 0x10 to make 0x9E. Colour
  // 0x1E keeps only its low four bits, 0x0E, and turns blink on, giving 0x8E. Background 9 loses
  // its top bit and becomes 1, so 0x07 turns into 0x17.
  const Case cases[] = {
      {"blinking yellow on blue", 0x07, 14 + 0x80, 1, 0x9E},
      {"colour keeps background", 0x17, 4, -1, 0x14},
      {"colour clears old blink", 0x9E, 7, -1, 0x17},
      {"colour above 15 blinks", 0x07, 0x1E, -1, 0x8E},
      {"background keeps colour and blink", 0x8E, -1, 3, 0xBE},
      {"background is three bits", 0x07, -1, 9, 0x17},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.SetTextAttr(c.start);
    if (c.color >= 0) screen.TextColor(static_cast<std::uint8_t>(c.color));
    if (c.background >= 0) screen.TextBackground(static_cast<std::uint8_t>(c.background));
    EXPECT_EQ(screen.TextAttr(), c.want) << c.name;
    screen.Write("x");
    EXPECT_EQ(screen.Cell(1, 1), (ScreenCell{'x', c.want})) << c.name;
  }
}

TEST(ScreenTest, ClrScrFillsWithTheCurrentAttributeAndHomesTheCursor) {
  Screen screen;
  screen.GotoXY(40, 12);
  screen.Write("junk");
  // Set after the text was written, so the clear has to rewrite the attribute of each cell and not
  // just blank the characters.
  screen.SetTextAttr(0x1F);
  screen.ClrScr();
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int col = 1; col <= kScreenColumns; ++col) {
      // ASSERT stops at the first wrong cell; a broken clear would otherwise report up to 2000 of
      // them.
      ASSERT_EQ(screen.Cell(col, row), (ScreenCell{' ', 0x1F})) << col << "," << row;
    }
  }
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 1);
}

TEST(ScreenTest, GotoXYIgnoresPositionsOffTheScreen) {
  Screen screen;
  screen.GotoXY(5, 6);
  // Each pair is one step past a single edge while its other coordinate is valid. Both must stay
  // put: taking the row of (81, 1) alone would move the cursor to row 1.
  for (const auto& [col, row] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}}) {
    screen.GotoXY(col, row);
    EXPECT_EQ(screen.WhereX(), 5) << col << "," << row;
    EXPECT_EQ(screen.WhereY(), 6) << col << "," << row;
  }
}

TEST(ScreenTest, ShowImageKeepsCursorAndAttributeAndRestoreGivesTheSavedScreenBack) {
  Screen screen;
  screen.GotoXY(1, 1);
  screen.Write("before");
  const ScreenImage saved = screen.SaveImage();

  ScreenImage image{};
  for (std::size_t i = 0; i < image.size(); i += 2) {
    // i / 2 is the cell number. Characters cycle through 0xB0 to 0xB2 and attributes through 0 to
    // 255, so a cell shown in the wrong place is noticed.
    image[i] = static_cast<std::uint8_t>(0xB0 + (i / 2) % 3);
    image[i + 1] = static_cast<std::uint8_t>((i / 2) % 256);
  }
  screen.SetTextAttr(0x4E);
  screen.GotoXY(33, 7);
  screen.ShowImage(image);
  EXPECT_EQ(screen.Image(), image);
  EXPECT_EQ(screen.WhereX(), 33);
  EXPECT_EQ(screen.WhereY(), 7);
  EXPECT_EQ(screen.TextAttr(), 0x4E);
  // The last cell starts at ((25 - 1) * 80 + 79) * 2 = 3998, where the pattern holds character
  // 0xB1 with attribute 0xCF.
  EXPECT_EQ(screen.Cell(80, 25), (ScreenCell{image[3998], image[3999]}));

  screen.RestoreImage(saved);
  EXPECT_EQ(RowText(screen, 1, 1, 6), "before");
  EXPECT_EQ(screen.Image(), saved);
  // The image was saved with the cursor on column 7, after "before". An image carries cells only,
  // so restoring it leaves the cursor on 33.
  EXPECT_EQ(screen.WhereX(), 33);
}

TEST(ScreenTest, CursorShapeIsRecordedAndTold) {
  struct Case {
    std::uint8_t start, end;
    bool visible, tall;
  };
  const Case cases[] = {
      {6, 7, true, false}, {6, 6, true, false},   {2, 7, true, true},      {11, 12, true, false},
      {2, 12, true, true}, {14, 0, false, false}, {0x20, 0, false, false}, {0x26, 7, false, false},
  };
  for (const Case& c : cases) {
    Screen screen;
    RecordingSink sink;
    screen.SetSink(&sink);
    screen.SetCursorShape(c.start, c.end);
    const std::string row = std::to_string(c.start) + "," + std::to_string(c.end);
    EXPECT_EQ(screen.GetCursorShape(), (CursorShape{c.start, c.end})) << row;
    // Must stop here when nothing was recorded, since back() on an empty vector is undefined.
    ASSERT_FALSE(sink.shapes.empty()) << row;
    EXPECT_EQ(sink.shapes.back(), (CursorShape{c.start, c.end})) << row;
    EXPECT_EQ(sink.shapes.back().Visible(), c.visible) << row;
    // Tall() is checked for visible shapes only; in the hidden rows the table's last value goes
    // unused.
    if (c.visible) {
      EXPECT_EQ(sink.shapes.back().Tall(), c.tall) << row;
    }
  }
}

TEST(ScreenTest, DirectVideoSwitchChangesNoCell) {
  Screen screen;
  // The setting is remembered and can be read back, but text written with it off still lands in
  // the same cells.
  screen.SetDirectVideo(DirectVideo::kOff);
  screen.Write("bios");
  EXPECT_EQ(screen.GetDirectVideo(), DirectVideo::kOff);
  EXPECT_EQ(RowText(screen, 1, 1, 4), "bios");
}

// A fresh directory for the screen log, removed with everything in it.
class ScopedDir {
 public:
  ScopedDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvscreen.XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, so pattern must be writable and holds
    // the real directory name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~ScopedDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The log is bare images one after another with no header, so the frame count is the file size
// divided by kScreenImageBytes. A remainder fails the test, and the loop then copies whole frames
// only. A file that cannot be opened reads as empty and gives no frames.
std::vector<ScreenImage> ReadFrames(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.size() % kScreenImageBytes, 0u) << "torn frame in the screen log";
  std::vector<ScreenImage> frames(bytes.size() / kScreenImageBytes);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (std::size_t i = 0; i < kScreenImageBytes; ++i) {
      frames[f][i] = static_cast<std::uint8_t>(bytes[f * kScreenImageBytes + i]);
    }
  }
  return frames;
}

std::string FrameText(const ScreenImage& frame, int col, int row, int count) {
  std::string text;
  for (int c = col; c < col + count; ++c) {
    // Column 10 of row 20, for example, is at (19 * 80 + 9) * 2 = 3058; the byte after it is the
    // attribute.
    text.push_back(static_cast<char>(frame[((row - 1) * kScreenColumns + (c - 1)) * 2]));
  }
  return text;
}

TEST(ScreenLogTest, FramesBeforeEveryClearOrFullImageAndOnceAtTheEnd) {
  // Declared ahead of the Screen objects, so it is destroyed after them and the directory outlives
  // the open log.
  ScopedDir dir;
  const auto log = dir.path() / "screens.bin";
  ScreenImage image{};
  image.fill(0x1B);
  {
    Screen screen(log.string());
    screen.Write("first");
    screen.ClrScr();  // frame 1: "first"
    screen.GotoXY(10, 20);
    screen.Write("second");
    screen.ShowImage(image);  // frame 2: "second"
    // Taken while the image is still shown, so that the restore below has something other than
    // "third" to bring back. Saving changes nothing and adds no frame.
    const ScreenImage saved = screen.SaveImage();
    screen.ClrScr();  // frame 3: the image
    screen.Write("third");
    screen.RestoreImage(saved);  // frame 4: "third"
    screen.FlushLog();           // frame 5: the image again, at the end
    screen.FlushLog();           // nothing changed: no frame
  }                              // destructor after FlushLog: no frame
  const auto frames = ReadFrames(log);
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(FrameText(frames[0], 1, 1, 5), "first");
  EXPECT_EQ(frames[0][1], 0x07);
  EXPECT_EQ(FrameText(frames[1], 10, 20, 6), "second");
  // The first clear took effect: "first" belongs to frame 1 alone.
  EXPECT_EQ(FrameText(frames[1], 1, 1, 5), "     ");
  EXPECT_EQ(frames[2], image);
  EXPECT_EQ(FrameText(frames[3], 1, 1, 5), "third");
  EXPECT_EQ(frames[4], image);

  // A second process appends; its destructor writes the end frame when nobody flushed.
  {
    Screen screen(log.string());
    screen.Write("later");
  }
  const auto more = ReadFrames(log);
  ASSERT_EQ(more.size(), 6u);
  EXPECT_EQ(FrameText(more[5], 1, 1, 5), "later");
}

TEST(ScreenLogTest, ALogThatCannotBeOpenedLeavesTheScreenWorking) {
  ScopedDir dir;
  // The parent directory does not exist, so opening the log fails. Writing, clearing and flushing
  // must carry on without it, and the directory must not be created on the way.
  Screen screen((dir.path() / "missing" / "log.bin").string());
  screen.Write("fine");
  screen.ClrScr();
  screen.FlushLog();
  EXPECT_EQ(screen.Cell(1, 1).ch, ' ');
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace kelvane::pc
