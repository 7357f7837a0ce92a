#include "platform/host/terminal.h"

#include <gtest/gtest.h>

#include "platform/dos/termination.h"
#include "platform/host/terminal_break.h"
#include "platform/pc/cp437.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cstdlib>

namespace kelvane::host {
namespace {

TEST(TerminalMirrorTest, SgrForAttributes) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0x07, "\x1b[0;37;40m"},    // light grey on black
      {0x8E, "\x1b[0;93;40;5m"},  // blinking yellow on black
      {0x9E, "\x1b[0;93;44;5m"},  // blinking yellow on blue
      {0x1F, "\x1b[0;97;44m"},    // white on blue
      {0x4E, "\x1b[0;93;41m"},    // yellow on red
      {0x30, "\x1b[0;30;46m"},    // black on cyan
      {0x78, "\x1b[0;90;47m"},    // dark grey on light grey
      {0x61, "\x1b[0;34;43m"},    // blue on brown
  };
  for (const auto& [attr, sgr] : cases) {
    EXPECT_EQ(TerminalMirror::SgrForAttribute(attr), sgr) << std::hex << int{attr};
  }
}

class MirrorFixture : public ::testing::Test {
 protected:
  MirrorFixture()
      : mirror_(std::make_unique<TerminalMirror>(std::make_unique<StringTerminalOutput>(out_))) {
    screen_.SetSink(mirror_.get());
    out_.clear();
  }
  ~MirrorFixture() override { screen_.SetSink(nullptr); }

  std::string out_;
  std::unique_ptr<TerminalMirror> mirror_;
  pc::Screen screen_;
};

TEST_F(MirrorFixture, FirstFrameDrawsEveryCellThenOnlyChanges) {
  // Attaching draws the whole screen once: 2000 blanks in 07h.
  {
    std::string first;
    TerminalMirror fresh(std::make_unique<StringTerminalOutput>(first));
    pc::Screen other;
    other.SetSink(&fresh);
    EXPECT_NE(first.find("\x1b[1;1H\x1b[0;37;40m   "), std::string::npos);
    EXPECT_NE(first.find("\x1b[25;1H"), std::string::npos);
    other.SetSink(nullptr);
  }

  screen_.GotoXY(4, 2);
  EXPECT_EQ(out_, "\x1b[2;4H");
  out_.clear();
  screen_.SetTextAttr(0x9E);
  screen_.Write("Hi\xc9");
  EXPECT_EQ(out_, "\x1b[0;93;44;5mHi\xE2\x95\x94");

  // Same attribute still in force on the terminal: no second SGR; unchanged cells untouched.
  out_.clear();
  screen_.GotoXY(10, 10);
  screen_.Write("X");
  EXPECT_EQ(out_, "\x1b[10;10HX");

  // A full image: the changed cells only; the last one (the X wiped) leaves the terminal's
  // cursor just where the screen's is, so no move follows.
  out_.clear();
  screen_.SetTextAttr(0x07);
  screen_.ShowImage([] {
    pc::ScreenImage image{};
    for (std::size_t i = 0; i < image.size(); i += 2) {
      image[i] = ' ';
      image[i + 1] = 0x07;
    }
    image[0] = 'Q';
    return image;
  }());
  EXPECT_NE(out_.find("\x1b[1;1H\x1b[0;37;40mQ"), std::string::npos) << out_;
  EXPECT_EQ(out_.substr(out_.size() - 9), "\x1b[10;10H ");

  // With the cursor elsewhere, it is put back after the cells are drawn.
  out_.clear();
  screen_.GotoXY(70, 20);
  out_.clear();
  screen_.ShowImage(pc::ScreenImage{});
  EXPECT_EQ(out_.substr(out_.size() - 8), "\x1b[20;70H");

  // Only the cursor moved.
  out_.clear();
  screen_.GotoXY(1, 25);
  EXPECT_EQ(out_, "\x1b[25;1H");

  // Nothing changed: nothing written.
  out_.clear();
  screen_.Write("");
  screen_.GotoXY(1, 25);
  EXPECT_EQ(out_, "");
}

TEST_F(MirrorFixture, CursorShapesBellAndReset) {
  struct Case {
    std::uint8_t start, end;
    const char* sequence;
  };
  const Case cases[] = {
      {14, 0, "\x1b[?25l"},
      {0x20, 0, "\x1b[?25l"},
      {6, 7, "\x1b[3 q\x1b[?25h"},
      {2, 7, "\x1b[1 q\x1b[?25h"},
  };
  for (const Case& c : cases) {
    out_.clear();
    screen_.SetCursorShape(c.start, c.end);
    EXPECT_EQ(out_, c.sequence) << int{c.start} << "," << int{c.end};
  }
  out_.clear();
  screen_.Write("\a");
  EXPECT_EQ(out_, "\a");

  out_.clear();
  screen_.SetSink(nullptr);
  mirror_.reset();
  EXPECT_EQ(out_, "\x1b[0m\x1b[0 q\x1b[?25h");
}

// A small VT terminal of 80x25, enough to read the mirror's output as a real one would: CUP,
// SGR, CR, LF (scrolling at the bottom), BEL, DECSCUSR and show/hide, UTF-8, and the
// deferred wrap after the last column.
class VtModel {
 public:
  VtModel() {
    for (auto& cell : cells_) cell = {" ", 0x07};
  }

  void Feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        i = Escape(bytes, i + 1);
      } else if (b == '\r') {
        col_ = 1;
        wrap_pending_ = false;
        ++i;
      } else if (b == '\n') {
        LineFeed();
        ++i;
      } else if (b == '\a') {
        ++i;
      } else {
        ASSERT_GE(b, 0x20) << "control byte " << int{b} << " sent to the terminal";
        std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        Print(std::string(bytes.substr(i, length)));
        i += length;
      }
    }
  }

  struct Cell {
    std::string glyph;
    std::uint8_t attr;
  };
  const Cell& At(int col, int row) const {
    return cells_[static_cast<std::size_t>((row - 1) * 80 + col - 1)];
  }
  // A row's text, trailing blanks cut.
  std::string RowText(int row) const {
    std::string text;
    for (int col = 1; col <= 80; ++col) text += At(col, row).glyph;
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  int col() const { return col_; }
  int row() const { return row_; }
  int scrolls() const { return scrolls_; }

 private:
  std::size_t Escape(std::string_view bytes, std::size_t i) {
    EXPECT_LT(i, bytes.size());
    if (i >= bytes.size() || bytes[i] != '[') return i;
    ++i;
    std::string params;
    while (i < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[i])) ||
                                bytes[i] == ';' || bytes[i] == '?' || bytes[i] == ' ')) {
      params += bytes[i++];
    }
    EXPECT_LT(i, bytes.size()) << "cut sequence";
    if (i >= bytes.size()) return i;
    const char final_byte = bytes[i++];
    std::vector<int> numbers;
    std::string number;
    for (char c : params + ";") {
      if (c == ';') {
        numbers.push_back(number.empty() ? 0 : std::stoi(number));
        number.clear();
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        number += c;
      }
    }
    if (final_byte == 'H') {
      row_ = std::clamp(numbers.size() > 0 && numbers[0] ? numbers[0] : 1, 1, 25);
      col_ = std::clamp(numbers.size() > 1 && numbers[1] ? numbers[1] : 1, 1, 80);
      wrap_pending_ = false;
    } else if (final_byte == 'm') {
      Sgr(numbers);
    } else if (final_byte == 'C' || final_byte == 'D') {
      const int by = numbers[0] ? numbers[0] : 1;
      col_ = std::clamp(final_byte == 'C' ? col_ + by : col_ - by, 1, 80);
      wrap_pending_ = false;
    } else if (final_byte == 'K') {
      EXPECT_EQ(numbers[0], 0) << "erase in line, other than to its end";
      for (int col = col_; col <= 80; ++col) Blank(col, row_);
    } else if (final_byte == 'J') {
      EXPECT_EQ(numbers[0], 2) << "erase in display, other than all of it";
      for (int row = 1; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) Blank(col, row);
      }
    } else {
      EXPECT_TRUE(final_byte == 'q' || final_byte == 'h' || final_byte == 'l')
          << "unexpected sequence ending in " << final_byte;
    }
    return i;
  }

  // An erased cell takes the background in force, as terminals with erase colour do.
  void Blank(int col, int row) {
    cells_[static_cast<std::size_t>((row - 1) * 80 + col - 1)] = {
        " ", static_cast<std::uint8_t>(7 | (bg_ << 4))};
  }

  void Sgr(const std::vector<int>& numbers) {
    // ANSI colour number -> PC colour (ANSI red is the PC's colour 4, and so on).
    constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int n : numbers) {
      if (n == 0) {
        fg_ = 7;
        bg_ = 0;
        blink_ = false;
      } else if (n == 5) {
        blink_ = true;
      } else if (n >= 30 && n <= 37) {
        fg_ = kPcOfAnsi[n - 30];
      } else if (n >= 90 && n <= 97) {
        fg_ = 8 + kPcOfAnsi[n - 90];
      } else if (n >= 40 && n <= 47) {
        bg_ = kPcOfAnsi[n - 40];
      } else {
        ADD_FAILURE() << "SGR " << n;
      }
    }
  }

  void Print(std::string glyph) {
    if (wrap_pending_) {
      col_ = 1;
      LineFeed();
    }
    cells_[static_cast<std::size_t>((row_ - 1) * 80 + col_ - 1)] = {
        std::move(glyph), static_cast<std::uint8_t>(fg_ | (bg_ << 4) | (blink_ ? 0x80 : 0))};
    if (col_ == 80) {
      wrap_pending_ = true;
    } else {
      ++col_;
    }
  }

  void LineFeed() {
    wrap_pending_ = false;
    if (row_ < 25) {
      ++row_;
      return;
    }
    ++scrolls_;
    std::rotate(cells_.begin(), cells_.begin() + 80, cells_.end());
    for (std::size_t i = 24 * 80; i < cells_.size(); ++i) cells_[i] = {" ", 0x07};
  }

  std::array<Cell, 2000> cells_;
  int col_ = 1;
  int row_ = 1;
  bool wrap_pending_ = false;
  int fg_ = 7;
  int bg_ = 0;
  bool blink_ = false;
  int scrolls_ = 0;
};

// Every cell of the terminal model against video memory, and the cursor.
void ExpectTerminalShows(const VtModel& vt, const pc::Screen& screen, const std::string& step) {
  int mismatches = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const pc::ScreenCell cell = screen.Cell(col, row);
      const VtModel::Cell& shown = vt.At(col, row);
      if (shown.glyph != pc::Cp437ToUtf8(cell.ch) || shown.attr != cell.attr) {
        if (++mismatches <= 5) {
          ADD_FAILURE() << step << ": cell " << col << "," << row << " shows '" << shown.glyph
                        << "' in " << std::hex << int{shown.attr} << ", video memory holds "
                        << int{cell.ch} << " in " << int{cell.attr};
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << step;
  EXPECT_EQ(vt.col(), screen.WhereX()) << step << ": cursor column";
  EXPECT_EQ(vt.row(), screen.WhereY()) << step << ": cursor row";
}

TEST(TerminalMirrorTest, TerminalShowsVideoMemoryAfterEveryUpdate) {
  std::string out;
  TerminalMirror mirror(std::make_unique<StringTerminalOutput>(out));
  pc::Screen screen;
  VtModel vt;
  screen.SetSink(&mirror);
  auto check = [&](const std::string& step) {
    vt.Feed(out);
    out.clear();
    ExpectTerminalShows(vt, screen, step);
  };
  check("first frame");

  pc::ScreenImage frame{};
  for (std::size_t i = 0; i < frame.size(); i += 2) {
    frame[i] = 0xCD;  // a double rule over the whole screen, as the boxes are
    frame[i + 1] = 0x4E;
  }
  screen.ShowImage(frame);
  check("full image");

  // A field drawn, then drawn again from its start: the second write must go back first.
  screen.SetTextAttr(0x3F);
  screen.GotoXY(59, 14);
  screen.Write(std::string(20, ' '));
  screen.GotoXY(59, 14);
  check("field cleared");
  screen.SetTextAttr(0x31);
  screen.Write("[>Local Mode<]");
  check("field written");
  screen.GotoXY(52, 15);
  screen.Write("123456789 Bytes!");
  screen.GotoXY(52, 15);
  screen.Write("987654321 Bytes!");
  check("number written twice from its start");
  screen.GotoXY(59, 14);
  check("cursor back at the field's start");
  screen.Write("[>COM1<]");
  check("field rewritten from its start");

  // A line cleared and written from its start, as the activity line is.
  screen.SetTextAttr(0x0F);
  screen.GotoXY(4, 21);
  screen.Write(std::string(75, ' '));
  screen.GotoXY(4, 21);
  screen.Write("Testing");
  check("activity line");
  screen.GotoXY(4, 21);
  screen.Write("Scanning");
  check("activity line again");

  // Up to the last column, then on at the next row's start.
  screen.GotoXY(75, 5);
  screen.Write("ABCDEFGH");
  check("wrap after column 80");
  screen.GotoXY(79, 25);
  screen.Write("Z");
  check("next to the bottom-right cell");
  screen.GotoXY(1, 1);
  screen.Write("\xC9\x01\x7F");
  check("CP437 glyphs");
  screen.SetTextAttr(0x8E);
  screen.GotoXY(4, 2);
  screen.Write(" Testing CRC ");
  screen.SetTextAttr(0x17);
  screen.GotoXY(4, 2);
  screen.Write(" Testing CRC ");
  check("a stage label redrawn in its second colour");
  screen.SetTextAttr(0x07);
  screen.ClrScr();
  check("final clear");
  EXPECT_EQ(vt.scrolls(), 0);
  screen.SetSink(nullptr);
}

TEST(TerminalMirrorTest, BottomRightCellIsDrawnWithoutScrollingTheTerminal) {
  std::string out;
  TerminalMirror mirror(std::make_unique<StringTerminalOutput>(out));
  pc::Screen screen;
  VtModel vt;
  screen.SetSink(&mirror);
  pc::ScreenImage image{};
  for (std::size_t i = 0; i < image.size(); i += 2) {
    image[i] = static_cast<std::uint8_t>('A' + (i / 2) % 26);
    image[i + 1] = 0x1F;
  }
  screen.ShowImage(image);
  screen.GotoXY(1, 24);
  vt.Feed(out);
  out.clear();
  ExpectTerminalShows(vt, screen, "full image with the bottom-right cell");
  // The video memory's own scroll (writing the bottom-right cell) is mirrored as a redraw.
  screen.GotoXY(80, 25);
  screen.Write("!");
  vt.Feed(out);
  ExpectTerminalShows(vt, screen, "bottom-right cell written");
  EXPECT_EQ(vt.scrolls(), 0);
  screen.SetSink(nullptr);
}

// The screen as a program leaves it for a child: lines down to `prompt_row`, the command
// typed there, the cursor on the next row. The mirror that drew it is gone, as when the
// terminal is lent.
void ScreenBeforeAChild(pc::Screen& screen, VtModel& vt, int prompt_row) {
  std::string out;
  {
    TerminalMirror mirror(std::make_unique<StringTerminalOutput>(out));
    screen.SetSink(&mirror);
    for (int row = 1; row < prompt_row; ++row)
      screen.Write("menu line " + std::to_string(row) + "\r\n");
    screen.SetTextAttr(0x1E);
    screen.Write(" DOS command? -> ls\r\n");
    screen.SetTextAttr(0x07);
    screen.SetSink(nullptr);
  }
  vt.Feed(out);
}

TEST(TerminalMirrorTest, AChildsOutputStaysAndWhatFollowsIsShownBelowItLineByLine) {
  // With the prompt high up nothing scrolls; at the bottom row every line end scrolls both the
  // screen and the terminal.
  for (const int prompt_row : {18, 24}) {
    SCOPED_TRACE(prompt_row);
    pc::Screen screen;
    VtModel vt;
    ScreenBeforeAChild(screen, vt, prompt_row);
    vt.Feed("bin   etc\r\nhome  usr\r\nvar\r\n");  // the child's own output
    std::string out;
    TerminalMirror mirror(std::make_unique<StringTerminalOutput>(out),
                          TerminalContent::kChildOutput);
    screen.SetSink(&mirror);
    EXPECT_EQ(out, "\x1b[3 q\x1b[?25h") << "taking the terminal back draws no cell";
    out.clear();
    // What a DOS shell writes after a command: a line, then a pause with a typed answer and a
    // Backspace.
    screen.Write("Done.\r\n");
    screen.SetTextAttr(0x8F);
    screen.Write("---- Hit ENTER ---- ");
    screen.SetTextAttr(0x07);
    for (const char* echo : {"a", "b", "\b \b"}) screen.Write(echo);
    vt.Feed(out);
    out.clear();
    const int pause_row = vt.row();
    ASSERT_GE(pause_row, 5);
    const std::vector<std::string> want = {"bin   etc", "home  usr", "var", "Done.",
                                           "---- Hit ENTER ---- a"};
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(vt.RowText(pause_row - 4 + static_cast<int>(i)), want[i]) << i;
    }
    EXPECT_EQ(vt.At(1, pause_row).attr, 0x8F);
    EXPECT_EQ(vt.At(21, pause_row).attr, 0x07);
    EXPECT_EQ(vt.col(), 22);
    EXPECT_EQ(vt.RowText(pause_row - 5), " DOS command? -> ls");
    // Enter ends the pause with a line end: a new line below, the pause still in view.
    screen.Write("\r\n");
    vt.Feed(out);
    out.clear();
    EXPECT_EQ(vt.RowText(vt.row() - 1), "---- Hit ENTER ---- a");
    // The program clears its screen: the terminal is the screen's again, cell for cell.
    screen.SetTextAttr(0x0F);
    screen.ClrScr();
    screen.Write("\r\nMain Menu");
    vt.Feed(out);
    ExpectTerminalShows(vt, screen, "screen cleared after the child");
    screen.SetSink(nullptr);
  }
}

TEST(TerminalMirrorTest, BelowAChildsOutputAChangeAboveTheLineRedrawsTheWholeScreen) {
  pc::Screen screen;
  VtModel vt;
  ScreenBeforeAChild(screen, vt, 10);
  vt.Feed("child output\r\n");
  std::string out;
  TerminalMirror mirror(std::make_unique<StringTerminalOutput>(out), TerminalContent::kChildOutput);
  screen.SetSink(&mirror);
  screen.Write("below");
  vt.Feed(out);
  out.clear();
  EXPECT_EQ(vt.RowText(12), "below");
  screen.GotoXY(5, 2);
  screen.Write("X");
  vt.Feed(out);
  ExpectTerminalShows(vt, screen, "a cell above the line");
  // From here on the mirror draws only what changes, as before any child.
  out.clear();
  screen.GotoXY(1, 20);
  screen.Write("Y");
  EXPECT_EQ(out, "\x1b[20;1HY");
  screen.SetSink(nullptr);
}

TEST(TerminalMirrorTest, SwitchedOffMirrorWritesNothing) {
  EXPECT_FALSE(TerminalMirror::ForStdout(Mirroring::kOff)->active());
  TerminalMirror off(nullptr);
  pc::Screen screen;
  screen.SetSink(&off);
  screen.Write("text\a");
  screen.SetCursorShape(14, 0);
  screen.SetSink(nullptr);
  EXPECT_FALSE(off.active());
}

// A pipe whose ends close with the object.
struct Pipe {
  Pipe() {
    if (::pipe(fds) != 0) std::abort();
  }
  ~Pipe() {
    CloseWrite();
    ::close(fds[0]);
  }
  void Write(const std::string& bytes) const {
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(FdKeySourceTest, ScriptedInputDecodesThenEnds) {
  Pipe pipe;
  pipe.Write("y\r\n\x1b[D\x1b[21~\x1b");
  pipe.CloseWrite();
  FdKeySource keys(pipe.fds[0]);
  EXPECT_TRUE(keys.KeyAvailable());
  const std::uint16_t want[] = {0x1579, pc::kKeyEnter, pc::kKeyLeft, 0x4400, pc::kKeyEsc};
  for (const std::uint16_t key : want) EXPECT_EQ(keys.NextKey(), key);
  EXPECT_EQ(keys.NextKey(), std::nullopt);
  EXPECT_FALSE(keys.KeyAvailable());
}

TEST(FdKeySourceTest, LoneEscBecomesAKeyAfterTheWait) {
  Pipe pipe;
  FdKeySource keys(pipe.fds[0], /*esc_wait_ms=*/5);
  EXPECT_FALSE(keys.KeyAvailable());
  pipe.Write("\x1b");
  EXPECT_FALSE(keys.KeyAvailable());  // still maybe a sequence
  EXPECT_EQ(keys.NextKey(), pc::kKeyEsc);
  pipe.Write("\x1bOP");
  EXPECT_EQ(keys.NextKey(), pc::FunctionKey(1));
}

TEST(FdKeySourceTest, CtrlCIsABreakOnlyWhenOneIsWatchedFor) {
  Pipe pipe;
  pipe.Write("\x03");
  pipe.CloseWrite();
  FdKeySource plain(pipe.fds[0]);
  EXPECT_EQ(plain.NextKey(), 0x2E03);

  struct Broke {};
  Pipe watched_pipe;
  watched_pipe.Write("a\x03");
  FdKeySource watched(watched_pipe.fds[0], 50, [] { throw Broke{}; });
  EXPECT_EQ(watched.NextKey(), 0x1E61);
  EXPECT_THROW(watched.NextKey(), Broke);
}

// Each signal ends the first wait for a key it meets, in a process of its own (a request to
// stop belongs to the process). The child's alarm ends a wait that was never broken.
TEST(FdKeySourceTest, EachBreakSignalEndsAWaitForAKeyTheFirstTime) {
  constexpr int kBroke = 7;
  const std::pair<const char*, int> cases[] = {
      {"SIGINT", SIGINT},
      {"SIGTERM", SIGTERM},
      {"SIGQUIT", SIGQUIT},
      {"SIGHUP", SIGHUP},
      {"a request before the wait", 0},
  };
  for (const auto& [name, signal_number] : cases) {
    SCOPED_TRACE(name);
    Pipe keys_pipe;
    Pipe ready;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(5);
      WatchForBreak();
      if (signal_number == 0) dos::RequestTermination();
      FdKeySource keys(keys_pipe.fds[0], 50, [] { ::_exit(kBroke); });
      if (::write(ready.fds[1], "r", 1) != 1) ::_exit(2);
      keys.NextKey();
      ::_exit(1);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready.fds[0], &byte, 1), 1);
    // Whether the child is already waiting or still on its way there, one signal is enough.
    ::usleep(20'000);
    if (signal_number != 0) ::kill(pid, signal_number);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kBroke);
  }
}

TEST(RawTerminalTest, EntersRawModeAndRestoresIt) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal available";
  }
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  {
    RawTerminal raw(slave);
    EXPECT_TRUE(raw.active());
    termios during{};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_NE(during.c_oflag & OPOST, 0u);
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  ::close(slave);
  ::close(master);

  Pipe pipe;  // not a terminal: nothing to do, nothing to undo
  RawTerminal none(pipe.fds[0]);
  EXPECT_FALSE(none.active());
}

TEST(ScreenLogPathTest, FromEnvironment) {
  const char* saved = std::getenv("KELVANE_SCREEN_LOG");
  const std::string restore = saved ? saved : "";
  ::unsetenv("KELVANE_SCREEN_LOG");
  EXPECT_EQ(ScreenLogPathFromEnvironment(), std::nullopt);
  ::setenv("KELVANE_SCREEN_LOG", "", 1);
  EXPECT_EQ(ScreenLogPathFromEnvironment(), std::nullopt);
  ::setenv("KELVANE_SCREEN_LOG", "/var/tmp/screens.bin", 1);
  EXPECT_EQ(ScreenLogPathFromEnvironment(), "/var/tmp/screens.bin");
  if (saved) {
    ::setenv("KELVANE_SCREEN_LOG", restore.c_str(), 1);
  } else {
    ::unsetenv("KELVANE_SCREEN_LOG");
  }
}

}  // namespace
}  // namespace kelvane::host
