/*
 * Drives EditLine with queued keys and checks the returned text, the beeps, the drawn field and
 * the cursor, together with the small screen and text helpers of the setup. An edit starts with
 * the cursor behind the initial text and runs until Enter, which returns the text, or Esc, which
 * returns the Escape character instead. Insert mode is kept in the Setup object, so one edit
 * affects the next. Rejected keys go through the same short beep that is tested on its own at the
 * end.
 */
#include "setup/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/keyboard.h"
#include "tests/setup/setup_harness.h"

namespace kelvane::setup {
namespace {

using test::SetupHarness;
using test::TypedKeys;

// The low byte of a key is its character and the high byte its scan code. Here the character is
// 0x7F, which the editor accepts as text, while the 0x01 of the next key is a control character
// and is refused with a beep.
constexpr std::uint16_t kTyped127 = 0x0E7F;  // Ctrl+Backspace: character 127, typed as it is
constexpr std::uint16_t kCtrlA = 0x1E01;

// One edit from start to end: the text and mode it begins with, the keys pressed, and the text and
// number of beeps it must leave.
struct EditCase {
  const char* name;
  std::string initial;
  std::uint8_t max_length;
  bool insert_mode;
  std::vector<std::uint16_t> keys;
  std::string result;
  int beeps;
};

// Joins lists of keys in order, so a case can mix named keys such as Home with typed text.
std::vector<std::uint16_t> Keys(std::initializer_list<std::vector<std::uint16_t>> parts) {
  std::vector<std::uint16_t> keys;
  for (const auto& part : parts) keys.insert(keys.end(), part.begin(), part.end());
  return keys;
}

// The limit matters only when the text would grow: in a full field of 3, overwriting "c" gives
// "abx" without a beep, while adding behind it or inserting beeps and changes nothing. Moving past
// either end and Del behind the text are silent; Backspace with nothing before the cursor beeps.
TEST(EditLine, EveryKeyOfTheTable) {
  using namespace pc;
  const std::vector<EditCase> cases = {
      {"Enter at once keeps the text", "abc", 10, false, {kKeyEnter}, "abc", 0},
      {"Esc at once gives the Escape text", "abc", 10, false, {kKeyEsc}, "\x1b", 0},
      {"typing at the end extends", "ab", 10, false, Keys({TypedKeys("cd\r")}), "abcd", 0},
      {"overwrite replaces", "abc", 10, false, Keys({{kKeyHome}, TypedKeys("X\r")}), "Xbc", 0},
      {"insert pushes right", "abc", 10, true, Keys({{kKeyHome}, TypedKeys("X\r")}), "Xabc", 0},
      {"overwrite after a full field beeps", "abc", 3, false, Keys({TypedKeys("x\r")}), "abc", 1},
      {"overwrite inside a full field replaces", "abc", 3, false,
       Keys({{kKeyLeft}, TypedKeys("x\r")}), "abx", 0},
      {"insert into a full field beeps", "abc", 3, true, Keys({{kKeyHome}, TypedKeys("x\r")}),
       "abc", 1},
      {"Backspace at the first position beeps",
       "abc",
       10,
       false,
       {kKeyHome, kKeyBackspace, kKeyEnter},
       "abc",
       1},
      {"Backspace takes the character before the cursor",
       "abc",
       10,
       false,
       {kKeyLeft, kKeyBackspace, kKeyEnter},
       "ac",
       0},
      {"Backspace on an empty text beeps", "", 10, false, {kKeyBackspace, kKeyEnter}, "", 1},
      {"Del after the last character does nothing",
       "abc",
       10,
       false,
       {kKeyDel, kKeyEnter},
       "abc",
       0},
      {"Del takes the character at the cursor",
       "abc",
       10,
       false,
       {kKeyHome, kKeyDel, kKeyEnter},
       "bc",
       0},
      {"Left at the first position stays", "ab", 10, false,
       Keys({{kKeyHome, kKeyLeft}, TypedKeys("x\r")}), "xb", 0},
      {"Right after the last character stays", "ab", 10, false,
       Keys({{kKeyRight}, TypedKeys("c\r")}), "abc", 0},
      {"Right moves over one character", "abc", 10, false,
       Keys({{kKeyHome, kKeyRight}, TypedKeys("X\r")}), "aXc", 0},
      {"End goes after the last character", "abc", 10, false,
       Keys({{kKeyHome, kKeyEnd}, TypedKeys("d\r")}), "abcd", 0},
      {"Ins switches to insert", "abc", 10, false, Keys({{kKeyIns, kKeyHome}, TypedKeys("X\r")}),
       "Xabc", 0},
      {"Tab, Ctrl+letter, F1, Up, Down and PgUp beep",
       "ab",
       10,
       false,
       {kKeyTab, kCtrlA, FunctionKey(1), kKeyUp, kKeyDown, kKeyPageUp, kKeyEnter},
       "ab",
       6},
      {"character 127 and 128..255 are typed",
       "",
       10,
       false,
       {kTyped127, 0x0080, 0x00E9, 0x00FF, kKeyEnter},
       "\x7f\x80\xe9\xff",
       0},
      {"Esc after editing forgets the edit", "abc", 10, false, Keys({TypedKeys("de\x1b")}), "\x1b",
       0},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHarness h;
    h.keys.Add(c.keys);
    setup::Setup setup(h.Services());
    setup.InsertMode = c.insert_mode;
    // The starting value matches no expected result, so a case that should give an empty text
    // fails if EditLine never writes to it.
    std::string result = "unchanged";
    EditLine(setup, result, c.max_length, "Changes - ", 5, c.initial);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(h.beeper.beeps, c.beeps);
    // Each beep costs 15 ms, so the case with six refused keys must add up to 90 ms, and an edit
    // without beeps must not wait at all.
    EXPECT_EQ(h.clock.TotalDelayMs(), static_cast<std::uint64_t>(15 * c.beeps));
  }
}

TEST(EditLine, DrawsPromptAndFieldAndRestoresTheAttribute) {
  SetupHarness h;
  h.screen.SetTextAttr(0x0F);
  h.screen.GotoXY(1, 6);
  // Home and Del turn "abc" into "bc", so the field must also wipe the cell that the shorter text
  // no longer covers.
  h.keys.Add({pc::kKeyHome, pc::kKeyDel, pc::kKeyEnter});
  setup::Setup setup(h.Services());
  std::string result;
  EditLine(setup, result, 6, "Changes - ", 5, "abc");
  EXPECT_EQ(h.Row(6), "Changes - bc");
  // The prompt is 10 characters long and takes columns 1 to 10 in the caller's attribute. The
  // field of 6 follows in columns 11 to 16, and column 17 must stay untouched.
  for (int col = 1; col <= 10; ++col) EXPECT_EQ(h.screen.Cell(col, 6).attr, 0x0F) << col;
  // The whole field is in the field's attribute, also the cells the text does not fill.
  for (int col = 11; col <= 16; ++col) EXPECT_EQ(h.screen.Cell(col, 6).attr, 0x05) << col;
  EXPECT_EQ(h.screen.Cell(17, 6).attr, 0x07);
  EXPECT_EQ(h.screen.TextAttr(), 0x0F);
  EXPECT_EQ(h.screen.WhereX(), 1);
  EXPECT_EQ(h.screen.WhereY(), 7);
  // At the first wait the cursor stands after the text.
  ASSERT_FALSE(h.keys.Waits().empty());
  // The field starts at column 11 and "abc" fills 11 to 13, which puts the cursor at 14.
  EXPECT_EQ(h.keys.Waits()[0].col, 14);
  EXPECT_EQ(h.keys.Waits()[0].row, 6);
}

// The Escape character is only a signal in the result and must not be drawn. The field is blanked
// but keeps its own colour.
TEST(EditLine, EscLeavesAnEmptyField) {
  SetupHarness h;
  h.screen.GotoXY(1, 6);
  h.keys.Add(pc::kKeyEsc);
  setup::Setup setup(h.Services());
  std::string result;
  EditLine(setup, result, 5, "Changes - ", 5, "abc");
  EXPECT_EQ(result, "\x1b");
  EXPECT_EQ(h.Row(6), "Changes -");
  for (int col = 11; col <= 15; ++col) {
    EXPECT_EQ(h.screen.Cell(col, 6).ch, ' ') << col;
    EXPECT_EQ(h.screen.Cell(col, 6).attr, 0x05) << col;
  }
}

TEST(EditLine, InsertModeAndItsCursorStayFromOneEditToTheNext) {
  SetupHarness h;
  h.keys.Add({pc::kKeyIns, pc::kKeyEnter});
  // Home puts the cursor on the first letter, where the two modes differ: insert gives "Xtwo",
  // overwrite would give "Xwo".
  h.keys.Add({pc::kKeyHome});
  h.keys.Add(TypedKeys("X\r"));
  setup::Setup setup(h.Services());
  std::string first;
  std::string second;
  EditLine(setup, first, 10, "Changes - ", 5, "one");
  EditLine(setup, second, 10, "Changes - ", 5, "two");
  EXPECT_EQ(second, "Xtwo");
  EXPECT_TRUE(setup.InsertMode);
  const auto& waits = h.keys.Waits();
  // The five waits are Ins and Enter for the first edit, then Home, X and Enter for the second.
  // The first image is taken before Ins takes effect, so it still shows the overwrite cursor.
  ASSERT_EQ(waits.size(), 5u);
  // Overwrite shows the normal underline, insert the tall block.
  EXPECT_EQ(waits[0].shape, (pc::CursorShape{6, 7}));
  EXPECT_EQ(waits[1].shape, (pc::CursorShape{2, 7}));
  for (std::size_t i = 2; i < waits.size(); ++i) EXPECT_EQ(waits[i].shape, (pc::CursorShape{2, 7}));
}

TEST(EditLine, CursorPastColumn80StaysWhereTheTextEnded) {
  SetupHarness h;
  h.screen.GotoXY(1, 5);
  h.keys.Add({pc::kKeyEnter});
  setup::Setup setup(h.Services());
  std::string result;
  // From column 11, 70 of the 100 letters fit on row 5 up to column 80. The other 30 fill row 6,
  // so the cursor ends at column 31.
  EditLine(setup, result, 128, "Changes - ", 5, std::string(100, 'a'));
  EXPECT_EQ(result, std::string(100, 'a'));
  ASSERT_EQ(h.keys.Waits().size(), 1u);
  // Written from column 11, the text wraps onto row 6 and ends before column 31.
  EXPECT_EQ(h.keys.Waits()[0].col, 31);
  EXPECT_EQ(h.keys.Waits()[0].row, 6);
  EXPECT_EQ(h.Row(6), std::string(30, 'a'));
}

// Each shape is a pair of first and last scan line. The hidden cursor is marked by bit 0x20 in the
// first value, not by an empty range of lines.
TEST(SetCursorKind, ColourShapes) {
  SetupHarness h;
  setup::Setup setup(h.Services());
  const std::vector<std::pair<CursorKind, pc::CursorShape>> cases = {
      {CursorKind::kHidden, {0x20, 0}},
      {CursorKind::kThinLine, {6, 6}},
      {CursorKind::kUnderline, {6, 7}},
      {CursorKind::kBlock, {2, 7}},
  };
  for (const auto& [kind, shape] : cases) {
    SetCursorKind(setup, kind);
    EXPECT_EQ(h.screen.GetCursorShape(), shape) << static_cast<int>(kind);
  }
  SetCursorKind(setup, CursorKind::kHidden);
  EXPECT_FALSE(h.screen.GetCursorShape().Visible());
}

TEST(QuestionHeader, CellForCell) {
  SetupHarness h;
  // The header sets only foreground colours, so this blue shows up as the 1 in the high digit of
  // every attribute checked below.
  h.screen.TextBackground(1);
  setup::Setup setup(h.Services());
  QuestionHeader(setup);
  // Compares a run of cells, character and colour. The cast to an unsigned byte is needed for the
  // box characters, which are negative where char is signed and would then not equal the stored
  // cell.
  const auto expect_run = [&](int row, int from, std::string_view text, std::uint8_t attr) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const int col = from + static_cast<int>(i);
      EXPECT_EQ(h.screen.Cell(col, row).ch, static_cast<std::uint8_t>(text[i]))
          << "row " << row << " col " << col;
      EXPECT_EQ(h.screen.Cell(col, row).attr, attr) << "row " << row << " col " << col;
    }
  };
  // Drawn on the current background (blue); the indent is written in the box colour too.
  expect_run(1, 1, std::string(12, ' '), 0x19);
  expect_run(1, 13, "\xDA" + std::string(48, '\xC4') + "\xBF", 0x19);
  expect_run(2, 13, "\xB3", 0x19);
  expect_run(2, 14, " [[>>", 0x1E);
  // The text is 38 characters long and fills columns 19 to 56, so the closing part starts at 57
  // and the right edge lands on column 62. That is also where the corners above and below stand:
  // 13 + 48 + 1.
  expect_run(2, 19, " Kelvane Version 6.90 Setup Utility!  ", 0x15);
  expect_run(2, 57, "<<]]", 0x1E);
  expect_run(2, 61, " \xB3", 0x19);
  expect_run(3, 13, "\xC0" + std::string(48, '\xC4') + "\xD9", 0x19);
  EXPECT_EQ(h.Row(4), "");
  EXPECT_EQ(h.screen.Cell(63, 2).ch, ' ');
  EXPECT_EQ(h.screen.TextAttr(), 0x1F);
  EXPECT_EQ(h.screen.WhereX(), 1);
  EXPECT_EQ(h.screen.WhereY(), 5);
}

// Only a to z are raised; bytes above 127 pass unchanged, including accented letters of the DOS
// character set. All trailing backslashes go, even that of a root, so "C:\" becomes "C:" and a
// path has to get its separator back when a file name is added.
TEST(TextHelpers, UpperTextAndStripTrailingBackslashes) {
  const std::vector<std::pair<std::string, std::string>> upper = {
      {"c:\\bbs\\gfiles", "C:\\BBS\\GFILES"},
      {"azAZ09 !~{}", "AZAZ09 !~{}"},
      {"\x81\xe9\x7f", "\x81\xe9\x7f"},
      {"", ""},
  };
  for (const auto& [in, out] : upper) EXPECT_EQ(UpperText(in), out) << in;
  const std::vector<std::pair<std::string, std::string>> strip = {
      {"C:\\BBS\\\\", "C:\\BBS"}, {"C:\\", "C:"},     {"\\\\", ""}, {"", ""},
      {"C:\\BBS", "C:\\BBS"},     {"A\\B\\", "A\\B"},
  };
  for (const auto& [in, out] : strip) EXPECT_EQ(StripTrailingBackslashes(in), out) << in;
}

// The bell is counted by the beeper, and the speaker must be left without a tone that would go on
// sounding.
TEST(ErrorBeep, OneBellFor15Ms) {
  SetupHarness h;
  setup::Setup setup(h.Services());
  ErrorBeep(setup);
  EXPECT_EQ(h.beeper.beeps, 1);
  EXPECT_EQ(h.clock.Delays(), std::vector<std::uint32_t>{15});
  EXPECT_FALSE(h.speaker.ToneHz().has_value());
}

}  // namespace
}  // namespace kelvane::setup
