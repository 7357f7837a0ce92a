/*
 * Checks how console input turns queued key codes into single bytes and into edited, echoed lines.
 * A key is a 16-bit value with its character in the low byte and its scan code in the high one;
 * the keyboard draws keys from the queue, and the input object reads the keyboard and echoes lines
 * to the screen. Each test queues its keys before the first read, so an emptied queue means the
 * end of input. Results are judged by returned values, screen cells, cursor, bells and logged
 * frames.
 */
#include "platform/pc/console_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_drive.h"

namespace kelvane::pc {
namespace {

class BellCounter final : public ScreenSink {
 public:
  void ScreenChanged(const ScreenImage&, int, int) override {}
  void CursorShapeChanged(CursorShape) override {}
  void Beep() override { ++beeps; }
  int beeps = 0;
};

// On a blank row the search returns npos, and npos + 1 wraps to 0, so the whole text is erased.
std::string RowText(const Screen& screen, int row) {
  std::string text;
  for (int col = 1; col <= kScreenColumns; ++col)
    text += static_cast<char>(screen.Cell(col, row).ch);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::uint16_t> Typed(std::string_view text) {
  std::vector<std::uint16_t> keys;
  // Going through an unsigned byte stops sign extension: E9h must become 00E9h, not FFE9h, where
  // char is signed.
  for (const char c : text) keys.push_back(static_cast<std::uint8_t>(c));
  return keys;
}

// Member order matters: the keyboard refers to the queue and the input to screen and keyboard, so
// each is built after what it uses.
struct Console {
  Console() { screen.SetSink(&bells); }
  void Add(const std::vector<std::uint16_t>& more) {
    for (const std::uint16_t key : more) keys.Push(key);
  }
  BellCounter bells;
  Screen screen;
  KeyQueue keys;
  Keyboard keyboard{keys};
  ConsoleInput input{screen, keyboard, InputWaitFrames::kOff};
};

TEST(ConsoleInputReadKey, ExtendedKeyComesAsZeroThenItsScanCode) {
  Console c;
  // F10 is 4400h: its zero character comes first, then 44h on the next read.
  c.Add({kKeyEnter, FunctionKey(10), kKeyUp, 0x1E61 /* a */, kKeyEsc});
  EXPECT_EQ(c.input.ReadKey(), 13);
  EXPECT_EQ(c.input.ReadKey(), 0);
  EXPECT_TRUE(c.input.KeyPressed());
  EXPECT_EQ(c.input.ReadKey(), 0x44);
  EXPECT_EQ(c.input.ReadKey(), 0);
  EXPECT_EQ(c.input.ReadKey(), 0x48);
  EXPECT_EQ(c.input.ReadKey(), 'a');
  EXPECT_EQ(c.input.ReadKey(), 27);
  EXPECT_FALSE(c.input.KeyPressed());
  // Nothing is echoed.
  EXPECT_EQ(RowText(c.screen, 1), "");
}

TEST(ConsoleInputReadLine, EchoBackspaceLimitAndEnter) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> keys;
    std::size_t max_length;
    std::string line;
    std::string shown;
    int bells;
  };
  std::vector<std::uint16_t> with_backspace = Typed("abx");
  with_backspace.push_back(kKeyBackspace);
  with_backspace.push_back('c');
  std::vector<std::uint16_t> extended = {kKeyLeft, FunctionKey(1), 'o', kKeyTab, 'k'};
  std::vector<std::uint16_t> esc = Typed("wrong");
  esc.push_back(kKeyEsc);
  esc.push_back('r');
  std::vector<std::uint16_t> backspace_empty = {kKeyBackspace, 'z'};
  // With a limit of 4, the e and f of "abcdef" ring once each, hence two bells. 0E7Fh shares
  // Backspace's scan code but carries character 7Fh, so it is typed.
  const std::vector<Case> cases = {
      {"plain", Typed("C:\\BBS"), 255, "C:\\BBS", "> C:\\BBS", 0},
      {"Backspace takes one back", with_backspace, 255, "abc", "> abc", 0},
      {"Backspace on nothing", backspace_empty, 255, "z", "> z", 0},
      {"the limit rings and refuses", Typed("abcdef"), 4, "abcd", "> abcd", 2},
      {"extended and control keys are ignored", extended, 255, "ok", "> ok", 0},
      {"Esc takes the whole line back", esc, 255, "r", "> r", 0},
      {"characters above 127 are typed", {0x00E9, 0x0E7F}, 255, "\xe9\x7f", "> \xe9\x7f", 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Console c;
    c.screen.SetTextAttr(0x1E);
    c.screen.GotoXY(1, 3);
    c.screen.Write("> ");
    c.Add(tc.keys);
    c.Add({kKeyEnter});
    EXPECT_EQ(c.input.ReadLine(tc.max_length), tc.line);
    EXPECT_EQ(RowText(c.screen, 3), tc.shown);
    // The prompt fills columns 1 and 2, so the echo starts at column 3 and must keep the colour
    // set before it.
    for (std::size_t i = 0; i < tc.line.size(); ++i) {
      EXPECT_EQ(c.screen.Cell(3 + static_cast<int>(i), 3).attr, 0x1E);
    }
    EXPECT_EQ(c.bells.beeps, tc.bells);
    // Enter ends the line with a line end.
    EXPECT_EQ(c.screen.WhereX(), 1);
    EXPECT_EQ(c.screen.WhereY(), 4);
  }
}

TEST(ConsoleInputReadLine, EndOfInputEndsTheLineWithWhatWasTyped) {
  Console c;
  c.Add(Typed("half"));
  EXPECT_EQ(c.input.ReadLine(255), "half");
  EXPECT_TRUE(c.keyboard.InputEnded());
  EXPECT_EQ(c.input.ReadLine(255), "");
}

TEST(ConsoleInputReadLine, AHalfReadExtendedKeyDoesNotLeakIntoALine) {
  Console c;
  // The first read leaves scan code 44h, the letter D, pending; if the line read did not drop it,
  // the result would be "Dok".
  c.Add({FunctionKey(10)});
  c.Add(Typed("ok"));
  c.Add({kKeyEnter});
  EXPECT_EQ(c.input.ReadKey(), 0);
  EXPECT_EQ(c.input.ReadLine(10), "ok");
}

TEST(ConsoleInput, WaitFramesGoToTheScreenLogOnlyWhenAsked) {
  for (const InputWaitFrames frames : {InputWaitFrames::kOff, InputWaitFrames::kOn}) {
    test::TempDrive drive;
    const std::string log = drive.HostPath("SCREEN.LOG");
    {
      Screen screen(log);
      KeyQueue keys{FunctionKey(1), 'x', kKeyEnter};
      Keyboard keyboard(keys);
      ConsoleInput input(screen, keyboard, frames);
      screen.Write("asked");
      input.ReadKey();                    // waits
      input.ReadKey();                    // the scan code: no wait
      EXPECT_EQ(input.ReadLine(5), "x");  // two waits
      // Read while the screen still exists, so the exit frame is not yet counted: F1, x and Enter
      // account for the three.
      EXPECT_EQ(drive.ReadFile("SCREEN.LOG").size(),
                frames == InputWaitFrames::kOn ? 3 * kScreenImageBytes : 0u);
    }
    const std::string frames_text = drive.ReadFile("SCREEN.LOG");
    if (frames == InputWaitFrames::kOn) {
      // Three waits and the exit frame make four. Cells are character and attribute pairs, so byte
      // 10 of a frame is the sixth cell, just after "asked".
      ASSERT_EQ(frames_text.size(), 4 * kScreenImageBytes);
      // The first frame shows the question as it stood when the key was asked for.
      EXPECT_EQ(frames_text.substr(0, 10), std::string("a\x07s\x07k\x07"
                                                       "e\x07"
                                                       "d\x07"));
      // The second wait of the line shows the echo.
      EXPECT_EQ(static_cast<std::uint8_t>(frames_text[2 * kScreenImageBytes + 10]), 'x');
    } else {
      EXPECT_EQ(frames_text.size(), kScreenImageBytes);  // the exit frame only
    }
  }
}

}  // namespace
}  // namespace kelvane::pc
