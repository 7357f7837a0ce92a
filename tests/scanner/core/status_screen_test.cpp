// The three full-screen images, the stage column, the free-space field and the caller banner.

#include <gtest/gtest.h>

#include <string>

#include "scanner/core/activity_output.h"
#include "scanner/core/screen_images.h"
#include "scanner/core/status_screen.h"
#include "tests/support/scanner/scanner_fixture.h"

namespace kelvane::scanner {
namespace {

// Compares the three stored 80-column screen images, and the live screen a run draws on, with
// expected characters and colour attributes. The image tests read cells straight from the stored
// bytes through the helpers below. The later tests start a run on a fixture, call the stage,
// free-space or activity routines, and look at the fixture's screen. Where a neighbouring area
// must stay untouched, a copy of the screen is taken before the call and compared afterwards.
// Columns and rows count from 1 throughout.
struct Cell {
  int col;
  int row;
  std::uint8_t ch;
  std::uint8_t attr;
};

// A cell takes two bytes, character first and attribute second, row after row. Column 29 of row 1
// is at bytes 56 and 57; column 80 of row 25 is at 3998 and 3999. Columns and rows are not checked
// here, so the caller must stay within the image.
Cell CellOf(const ScreenImage& image, int col, int row) {
  const std::size_t at = static_cast<std::size_t>(((row - 1) * 80 + col - 1) * 2);
  return {col, row, image[at], image[at + 1]};
}

// Takes the row before the column, the reverse of CellOf. A length that runs past column 80 goes
// on into the next row.
std::string TextOf(const ScreenImage& image, int row, int col, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += static_cast<char>(CellOf(image, col + static_cast<int>(i), row).ch);
  }
  return text;
}

void ExpectCells(const ScreenImage& image, std::initializer_list<Cell> cells, const char* name) {
  for (const Cell& want : cells) {
    const Cell got = CellOf(image, want.col, want.row);
    // The conversion to int makes a mismatch print as a number, which stays readable for
    // box-drawing characters and attributes.
    EXPECT_EQ(int{got.ch}, int{want.ch}) << name << " char at " << want.col << "," << want.row;
    EXPECT_EQ(int{got.attr}, int{want.attr})
        << name << " attribute at " << want.col << "," << want.row;
  }
}

TEST(ScreenImagesTest, FrameIsTheSameOnAllThreeScreens) {
  for (const ScreenImage* image :
       {&StatusScreenImage(), &NoConfigScreenImage(), &BadCommandScreenImage()}) {
    ExpectCells(
        *image,
        {
            {2, 1, 0xC9, 0x1B},   {29, 1, 0xBB, 0x1B}, {2, 3, 0xCC, 0x1B},   {15, 3, 0xCD, 0x1B},
            {29, 17, 0xB9, 0x1B}, {2, 19, 0xC8, 0x1B}, {3, 2, ' ', 0x1B},    {31, 1, 0xC9, 0x71},
            {79, 4, 0xBC, 0x71},  {35, 2, 'K', 0x70},  {56, 2, '-', 0x7F},   {58, 2, 'R', 0x71},
            {69, 2, '/', 0x78},   {74, 2, '2', 0x71},  {31, 18, 0xC9, 0x4E}, {44, 19, 'C', 0x0F},
            {32, 19, ' ', 0x4F},  {2, 20, 0xC9, 0x4E}, {31, 20, 0xCA, 0x4E}, {79, 20, 0xB9, 0x4E},
            {3, 21, ' ', 0x0E},   {78, 21, ' ', 0x0E}, {2, 22, 0xC8, 0x4E},  {1, 23, ' ', 0x0F},
            {80, 25, ' ', 0x0F},
        },
        "frame");
    // The title fills columns 35 to 74, so the cells listed above for K, -, R, / and 2 sample the
    // colours inside this same text.
    EXPECT_EQ(TextOf(*image, 2, 35, 40), "Kelvane Version 6.90 - Released 05/10/92");
    EXPECT_EQ(TextOf(*image, 19, 44, 23), "Current Activity Window");
  }
}

TEST(ScreenImagesTest, StatusScreenBoxesAndLabels) {
  const ScreenImage& image = StatusScreenImage();
  ExpectCells(image,
              {{31, 6, 0xC9, 0x30},
               {79, 8, 0xBC, 0x30},
               {31, 9, 0xC9, 0x30},
               {79, 17, 0xBC, 0x30},
               {33, 7, ' ', 0x30},
               {33, 13, 'U', 0x31},
               {45, 13, '/', 0x38},
               {46, 13, 'D', 0x31}},
              "status");
  const char* labels[] = {"Upload Directory -", "Current File -",   "Uploaders Name -",
                          "Uploaders SL/DSL -", "Transfer Speed -", "Free Drive Space -",
                          "MultiTasker -"};
  // The labels sit one to a row, on rows 10 to 16. The fourth is on row 13, which is why the U, /
  // and D checked above are at columns 33, 45 and 46.
  for (int i = 0; i < 7; ++i) {
    const std::string label = labels[i];
    EXPECT_EQ(TextOf(image, 10 + i, 33, label.size()), label);
  }
}

TEST(ScreenImagesTest, ErrorScreensHaveTheirPanelAndTexts) {
  for (const ScreenImage* image : {&NoConfigScreenImage(), &BadCommandScreenImage()}) {
    ExpectCells(*image,
                {{9, 8, ' ', 0x1B},
                 {10, 8, ' ', 0x0F},
                 {29, 7, ' ', 0x0F},
                 {2, 8, 0xBA, 0x1B},
                 {31, 6, 0xC9, 0x30},
                 {71, 7, ' ', 0x30},
                 {79, 7, 0xBA, 0x30},
                 {79, 8, 0xBC, 0x30},
                 {71, 9, 0xCD, 0x30},
                 {79, 9, 0xBB, 0x30},
                 {31, 16, 0xC8, 0x30},
                 {79, 16, 0xBC, 0x30},
                 {31, 17, ' ', 0x0F},
                 {31, 5, ' ', 0x0F},
                 {11, 9, 0xC4, 0x09},
                 {69, 9, 0xC4, 0x09}},
                "error frame");
  }
  const ScreenImage& no_config = NoConfigScreenImage();
  EXPECT_EQ(TextOf(no_config, 8, 14, 54), "The Kelvn690.Dat file was not found in this directory.");
  // 0x8F is bright white with the blink bit 0x80 added. The digits 690 in columns 23 to 25 blink,
  // while the n before them and the dot after them do not.
  ExpectCells(no_config,
              {{22, 8, 'n', 0x0F}, {23, 8, '6', 0x8F}, {25, 8, '0', 0x8F}, {26, 8, '.', 0x0F}},
              "no config");
  EXPECT_EQ(TextOf(no_config, 13, 12, 25), "up Kelvane with your BBS.");

  const ScreenImage& bad = BadCommandScreenImage();
  EXPECT_EQ(TextOf(bad, 8, 12, 47), "Invalid Command Line in your PostUL.Bat file...");
  EXPECT_EQ(TextOf(bad, 14, 13, 53), "Kelvn### %1 %2 %3 %4 %5 %6 <--- ###=Current Version #");
  ExpectCells(bad,
              {{12, 8, 'I', 0x04},
               {12, 10, 'Y', 0x0E},
               {17, 10, 'P', 0x0B},
               {28, 10, 'f', 0x0E},
               {13, 12, 'E', 0x0B},
               {16, 12, '<', 0x0F},
               {13, 14, 'K', 0x0B},
               {18, 14, '#', 0x09},
               {22, 14, '%', 0x0B},
               {40, 14, '<', 0x0F},
               {45, 14, '#', 0x09},
               {48, 14, '=', 0x0F}},
              "bad command");
}

TEST(StageColumnTest, LabelsWrapToTheTopSlotAfterNine) {
  test::ScannerFixture f;
  RunContext& run = f.StartedRun();
  for (int i = 1; i <= 9; ++i) {
    StageLabel(run, " Stage " + std::to_string(i) + " ", StageState::kRunning);
    // A running stage is blinking yellow on blue. StageLabel leaves StageRow on the label's own
    // row, so the cell can be found through it; FinishStage is what moves on.
    EXPECT_EQ(f.screen.Cell(4, run.StageRow).attr, 0x9E);
    FinishStage(run, " Stage " + std::to_string(i) + " ",
                i == 5 ? StageState::kFailed : StageState::kDone);
  }
  // Each finished stage moves the row down by two, so stage i is on row 2 * i: the fifth on 10,
  // the ninth on 18. Row 20 is no slot but the top border of the activity box.
  EXPECT_EQ(run.StageRow, 20);
  EXPECT_EQ(f.ScreenText(18, 4, 12), " Stage 9 ");
  EXPECT_EQ(f.screen.Cell(5, 10).attr, 0x14);  // the fifth failed: red on blue
  EXPECT_EQ(f.screen.Cell(5, 12).attr, 0x17);
  // RefreshStatus puts the row back to the top, so the next label overwrites the first slot.
  RefreshStatus(run);
  EXPECT_EQ(run.StageRow, 2);
  StageLabel(run, " Stage X ", StageState::kDone);
  EXPECT_EQ(f.ScreenText(2, 4, 12), " Stage X ");
}

TEST(FreeSpaceTest, MissingUploadDirShowsUnknownAndKeepsTheDirectory) {
  test::ScannerFixture f;
  RunContext& run = f.StartedRun({"0", "0", "1", "C:\\NOWHERE\\", "NOTES.TXT", "DIR1"});
  f.drive.Dos().ChangeDirectory("C:\\BBS");
  ShowFreeSpace(run);
  // The trailing space is part of the expected field, which is eight columns wide here.
  EXPECT_EQ(f.ScreenText(15, 52, 59), "Unknown ");
  EXPECT_EQ(f.drive.Dos().CurrentDirectory(), "C:\\BBS");
}

TEST(FreeSpaceTest, UploadOnAnotherDriveIsMeasuredThereAndNothingMoves) {
  test::ScannerFixture f;
  f.drive.Dos().MakeDirectory("C:\\UP");
  RunContext& run = f.StartedRun();
  run.UploadDir = "C:\\UP\\";
  f.drive.Dos().ChangeDirectory("C:\\BBS");
  ShowFreeSpace(run);
  const std::string field = f.ScreenText(15, 52, 77);
  EXPECT_NE(field.find(" Bytes!"), std::string::npos) << field;
  // Drive number 3 is C: in DOS counting. Only the three leading characters are compared, so the
  // free space may change in its lower digits between the two readings.
  EXPECT_EQ(std::to_string(f.drive.Dos().FreeSpace(3)).substr(0, 3), field.substr(0, 3));
  EXPECT_EQ(f.drive.Dos().CurrentDirectory(), "C:\\BBS");
}

TEST(StageColumnTest, ALabelPastTheLastSlotGoesToTheTopNotOntoTheActivityBox) {
  test::ScannerFixture f;
  RunContext& run = f.StartedRun();
  const ScreenImage before = f.screen.Image();
  // Stages that follow one another without a RefreshStatus between them (the transforms).
  run.StageRow = 20;
  // With the row already at 20, StageLabel itself has to go back to row 2 before it draws, since
  // no RefreshStatus has done so.
  StageLabel(run, " Late ", StageState::kRunning);
  EXPECT_EQ(run.StageRow, 2);
  EXPECT_EQ(f.ScreenText(2, 4, 9), " Late ");
  EXPECT_EQ(f.ScreenText(20, 1, 80), TextOf(before, 20, 1, 80));
  // Finishing must act on the row the label really went to: row 2 is recoloured and the next slot
  // is 4.
  FinishStage(run, " Late ", StageState::kDone);
  EXPECT_EQ(run.StageRow, 4);
  EXPECT_EQ(f.screen.Cell(5, 2).attr, 0x17);
  EXPECT_EQ(f.ScreenText(20, 1, 80), TextOf(before, 20, 1, 80));
}

TEST(ActivityLineTest, TextStopsAtColumn78AndLeavesTheBorderAlone) {
  // This text has 80 characters and columns 4 to 78 hold 75, so it is too long even on its own.
  const std::string fresh_log =
      "C:\\BBS\\SYSOPLOG\\SYSOP.LOG not found. Please Wait... Ok, a fresh one was created.";
  struct Case {
    const char* name;
    bool line_end;
  } cases[] = {{"Say", false}, {"SayLine", true}};
  for (const Case& c : cases) {
    test::ScannerFixture f;
    RunContext& run = f.StartedRun();
    RefreshStatus(run);
    // Taken after RefreshStatus, so that any difference found later comes from the message alone.
    const ScreenImage before = f.screen.Image();
    if (c.line_end) {
      SayLine(run, fresh_log);
    } else {
      // The second text carries on at column 14, where the first one ended, so only 65 of its
      // characters fit. The limit therefore has to depend on the cursor and not just on the length
      // of one call.
      Say(run, "Checking: ");
      Say(run, fresh_log);
    }
    const std::string shown = f.ScreenText(21, 4, 78);
    const std::string whole = c.line_end ? fresh_log : "Checking: " + fresh_log;
    EXPECT_EQ(shown, whole.substr(0, 75)) << c.name;
    for (int col : {79, 80}) {
      EXPECT_EQ(int{f.screen.Cell(col, 21).ch}, int{CellOf(before, col, 21).ch})
          << c.name << " column " << col;
      EXPECT_EQ(int{f.screen.Cell(col, 21).attr}, int{CellOf(before, col, 21).attr})
          << c.name << " column " << col;
    }
    // Text that wrapped at the right edge would show up on the rows below the box's text line.
    EXPECT_EQ(f.ScreenText(22, 1, 80), TextOf(before, 22, 1, 80)) << c.name;
    EXPECT_EQ(f.ScreenText(23, 1, 80), TextOf(before, 23, 1, 80)) << c.name;
  }
  // A short message keeps every character and the cursor where it ended.
  test::ScannerFixture f;
  RunContext& run = f.StartedRun();
  RefreshStatus(run);
  // The bell character is not drawn and takes no column: eleven visible characters from column 4
  // leave the cursor at 15.
  Say(run, "Testing\a CRC");
  EXPECT_EQ(f.ScreenText(21, 4, 14), "Testing CRC");
  EXPECT_EQ(f.screen.WhereX(), 15);
}

}  // namespace
}  // namespace kelvane::scanner
