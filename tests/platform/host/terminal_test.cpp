#include "platform/host/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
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
