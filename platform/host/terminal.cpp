#include "platform/host/terminal.h"

#include "platform/host/terminal_break.h"
#include "platform/host/terminal_restore.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/pc/cp437.h"

namespace kelvane::host {
namespace {

// The character byte of Ctrl-C, the DOS break key.
constexpr std::uint16_t kCtrlC = 0x03;

// ANSI colour numbers of the PC's colours 0..7 (the PC puts blue where ANSI puts red).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendCursorPosition(std::string& out, int col, int row) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(col);
  out += 'H';
}

}  // namespace

void FdTerminalOutput::WriteOut(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a gone terminal must not stop the program
    done += static_cast<std::size_t>(n);
  }
}

TerminalMirror::TerminalMirror(std::unique_ptr<TerminalOutput> output, TerminalContent content)
    : output_(std::move(output)), below_child_output_(content == TerminalContent::kChildOutput) {}

TerminalMirror::~TerminalMirror() {
  if (output_ && touched_) output_->WriteOut("\x1b[0m\x1b[0 q\x1b[?25h");
}

std::unique_ptr<TerminalMirror> TerminalMirror::ForStdout(Mirroring mode, TerminalContent content) {
  if (mode == Mirroring::kOn && IsTerminal(STDOUT_FILENO)) {
    return std::make_unique<TerminalMirror>(std::make_unique<FdTerminalOutput>(STDOUT_FILENO),
                                            content);
  }
  return std::make_unique<TerminalMirror>(nullptr);
}

std::string TerminalMirror::SgrForAttribute(std::uint8_t attr) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  std::string out = "\x1b[0;";
  out += std::to_string((fg >= 8 ? 90 : 30) + kAnsiOfPc[fg & 0x07]);
  out += ';';
  out += std::to_string(40 + kAnsiOfPc[bg]);
  if ((attr & 0x80) != 0) out += ";5";
  out += 'm';
  return out;
}

void TerminalMirror::ScreenChanged(const pc::ScreenImage& image, int cursor_col, int cursor_row) {
  if (!output_) return;
  std::string out;
  if (below_child_output_) {
    if (ShowAsLines(image, cursor_col, cursor_row)) return;
    // The screen is ours again: the child's lines go, and nothing of them is taken as drawn.
    below_child_output_ = false;
    out = "\x1b[0m\x1b[2J";
    drawn_.reset();
    sgr_attr_.reset();
    cursor_col_ = 0;
    cursor_row_ = 0;
  }
  // Where the terminal's cursor is; 0 = not known. It was left at the screen's cursor.
  int term_col = cursor_col_;
  int term_row = cursor_row_;
  for (int row = 1; row <= pc::kScreenRows; ++row) {
    for (int col = 1; col <= pc::kScreenColumns; ++col) {
      const std::size_t at = (static_cast<std::size_t>(row - 1) * pc::kScreenColumns +
                              static_cast<std::size_t>(col - 1)) *
                             2;
      const std::uint8_t ch = image[at];
      const std::uint8_t attr = image[at + 1];
      if (drawn_ && (*drawn_)[at] == ch && (*drawn_)[at + 1] == attr) continue;
      if (term_col != col || term_row != row) AppendCursorPosition(out, col, row);
      if (sgr_attr_ != attr) {
        out += SgrForAttribute(attr);
        sgr_attr_ = attr;
      }
      out += pc::Cp437ToUtf8(ch);
      // After the last column the terminal's cursor waits to wrap: its place is not known.
      term_col = col < pc::kScreenColumns ? col + 1 : 0;
      term_row = row;
    }
  }
  if (term_col != cursor_col || term_row != cursor_row) {
    AppendCursorPosition(out, cursor_col, cursor_row);
  }
  // The terminal's cursor now stands where the screen's does, whether a move was needed or
  // the last cell drawn left it there; the next update starts from here.
  cursor_col_ = cursor_col;
  cursor_row_ = cursor_row;
  if (out.empty()) return;
  drawn_ = image;
  touched_ = true;
  output_->WriteOut(out);
}

namespace {

pc::ScreenCell CellAt(const pc::ScreenImage& image, int col, int row) {
  const std::size_t at =
      (static_cast<std::size_t>(row - 1) * pc::kScreenColumns + static_cast<std::size_t>(col - 1)) *
      2;
  return {image[at], image[at + 1]};
}

bool SameRow(const pc::ScreenImage& a, int row_a, const pc::ScreenImage& b, int row_b) {
  for (int col = 1; col <= pc::kScreenColumns; ++col) {
    if (!(CellAt(a, col, row_a) == CellAt(b, col, row_b))) return false;
  }
  return true;
}

// What ClrScr leaves: one blank in one attribute everywhere, the cursor at home.
bool IsClearedScreen(const pc::ScreenImage& image, int cursor_col, int cursor_row) {
  if (cursor_col != 1 || cursor_row != 1) return false;
  for (std::size_t at = 0; at < image.size(); at += 2) {
    if (image[at] != ' ' || image[at + 1] != image[1]) return false;
  }
  return true;
}

// A row's cells up to its last one that shows anything: a character, or a blank on a
// background colour.
std::vector<pc::ScreenCell> VisibleCells(const pc::ScreenImage& image, int row) {
  std::vector<pc::ScreenCell> cells;
  std::size_t visible = 0;
  for (int col = 1; col <= pc::kScreenColumns; ++col) {
    const pc::ScreenCell cell = CellAt(image, col, row);
    cells.push_back(cell);
    const bool blank = cell.ch == ' ' || cell.ch == 0 || cell.ch == 0xFF;
    if (!blank || (cell.attr & 0x70) != 0) visible = cells.size();
  }
  cells.resize(visible);
  return cells;
}

}  // namespace

bool TerminalMirror::ShowAsLines(const pc::ScreenImage& image, int cursor_col, int cursor_row) {
  if (!line_base_) {
    // The first update is what the screen held when the child ended, drawn over by the child:
    // nothing to show yet. The child is taken to have ended its output with a line end.
    line_base_ = image;
    line_base_row_ = cursor_row;
    line_.clear();
    line_cursor_ = 0;
    return true;
  }
  if (IsClearedScreen(image, cursor_col, cursor_row)) return false;
  // The row the terminal's line shows may have moved up as the screen scrolled: find by how
  // many rows, with every row above it as it was.
  std::optional<int> scrolled;
  for (int by = 0; by < line_base_row_ && !scrolled; ++by) {
    // Only a line end on the bottom row scrolls the screen.
    if (by > 0 && cursor_row != pc::kScreenRows) break;
    if (cursor_row < line_base_row_ - by) continue;
    bool same_above = true;
    for (int row = 1; row + by < line_base_row_ && same_above; ++row) {
      same_above = SameRow(image, row, *line_base_, row + by);
    }
    if (same_above) scrolled = by;
  }
  if (!scrolled) return false;
  std::string out;
  const int line_row = line_base_row_ - *scrolled;
  DrawLine(out, image, line_row,
           cursor_row == line_row ? std::optional<int>(cursor_col) : std::nullopt);
  for (int row = line_row + 1; row <= cursor_row; ++row) {
    // A new line starts in the terminal's own colours, whatever the last cell had.
    out += "\x1b[0m\r\n";
    sgr_attr_.reset();
    line_.clear();
    line_cursor_ = 0;
    DrawLine(out, image, row, row == cursor_row ? std::optional<int>(cursor_col) : std::nullopt);
  }
  line_base_ = image;
  line_base_row_ = cursor_row;
  if (!out.empty()) {
    touched_ = true;
    output_->WriteOut(out);
  }
  return true;
}

void TerminalMirror::DrawLine(std::string& out, const pc::ScreenImage& image, int row,
                              std::optional<int> cursor_col) {
  const std::vector<pc::ScreenCell> want = VisibleCells(image, row);
  const std::size_t longest = std::max(want.size(), line_.size());
  std::size_t first = 0;
  while (first < longest && first < want.size() && first < line_.size() &&
         want[first] == line_[first]) {
    ++first;
  }
  if (first < longest) {
    MoveAlongLine(out, static_cast<int>(first));
    for (std::size_t i = first; i < want.size(); ++i) {
      if (sgr_attr_ != want[i].attr) {
        out += SgrForAttribute(want[i].attr);
        sgr_attr_ = want[i].attr;
      }
      out += pc::Cp437ToUtf8(want[i].ch);
    }
    line_cursor_ = static_cast<int>(std::max(first, want.size()));
    if (line_.size() > want.size()) {
      // Cells taken back (a Backspace): erased in the terminal's own colours.
      MoveAlongLine(out, static_cast<int>(want.size()));
      out += "\x1b[0m\x1b[K";
      sgr_attr_.reset();
    }
    line_ = want;
  }
  if (cursor_col) MoveAlongLine(out, *cursor_col - 1);
}

void TerminalMirror::MoveAlongLine(std::string& out, int offset) {
  // Relative moves: where the child left the line's start is not known, only that it is one.
  if (offset < line_cursor_) {
    out += "\x1b[" + std::to_string(line_cursor_ - offset) + "D";
  } else if (offset > line_cursor_) {
    out += "\x1b[" + std::to_string(offset - line_cursor_) + "C";
  }
  line_cursor_ = offset;
}

void TerminalMirror::CursorShapeChanged(pc::CursorShape shape) {
  if (!output_) return;
  touched_ = true;
  if (!shape.Visible()) {
    output_->WriteOut("\x1b[?25l");
    return;
  }
  // Blinking block for a tall cursor, blinking underline otherwise, as the PC's cursor blinks.
  output_->WriteOut(shape.Tall() ? "\x1b[1 q\x1b[?25h" : "\x1b[3 q\x1b[?25h");
}

void TerminalMirror::Beep() {
  if (output_) output_->WriteOut("\a");
}

struct RawTerminal::Saved {
  termios settings;
  int restore_slot = -1;  ///< the record that a terminating signal gives back
};

RawTerminal::RawTerminal(int fd) : fd_(fd) {
  termios settings{};
  if (!IsTerminal(fd) || ::tcgetattr(fd, &settings) != 0) return;
  auto saved = std::make_unique<Saved>(Saved{settings});
  settings.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  settings.c_cflag |= CS8;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  saved->restore_slot = RememberTerminal(fd, saved->settings);
  if (::tcsetattr(fd, TCSAFLUSH, &settings) != 0) {
    ForgetTerminal(saved->restore_slot);
    return;
  }
  saved_ = std::move(saved);
}

RawTerminal::~RawTerminal() {
  if (!saved_) return;
  ::tcsetattr(fd_, TCSAFLUSH, &saved_->settings);
  ForgetTerminal(saved_->restore_slot);
}

bool FdKeySource::ReadMore(int timeout_ms) {
  if (ended_) return false;
  const InputWait wait =
      WaitForInput(fd_, timeout_ms, on_break_ ? BreakWatch::kOn : BreakWatch::kOff);
  if (wait == InputWait::kBreak) {
    Break();
    return true;
  }
  if (wait == InputWait::kTimedOut) return true;  // nothing within the time; not an end
  if (wait == InputWait::kFailed) {
    ended_ = true;
    return false;
  }
  char buffer[256];
  ssize_t n;
  do {
    n = ::read(fd_, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    ended_ = true;
    decoder_.Flush();
    return false;
  }
  decoder_.Feed(std::string(buffer, static_cast<std::size_t>(n)));
  return true;
}

void FdKeySource::Break() {
  const std::function<void()> on_break = std::move(on_break_);
  on_break_ = nullptr;
  if (on_break) on_break();
}

std::optional<std::uint16_t> FdKeySource::NextKey() {
  for (;;) {
    if (const auto key = decoder_.Pop()) {
      // Raw mode turns the terminal's interrupt key into a byte; it still means stop.
      if ((*key & 0xFF) == kCtrlC && on_break_) Break();
      return key;
    }
    if (ended_) return std::nullopt;
    // A request that came while the program was busy is seen before any wait.
    if (on_break_ && BreakRequested()) {
      Break();
      continue;
    }
    if (decoder_.Pending()) {
      // An Esc alone or the start of a sequence: give its rest a moment to arrive.
      const InputWait wait =
          WaitForInput(fd_, esc_wait_ms_, on_break_ ? BreakWatch::kOn : BreakWatch::kOff);
      if (wait == InputWait::kBreak) {
        Break();
        continue;
      }
      if (wait == InputWait::kTimedOut) {
        decoder_.Flush();
        continue;
      }
    }
    ReadMore(-1);
  }
}

bool FdKeySource::KeyAvailable() {
  while (!decoder_.Ready() && !ended_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    ReadMore(0);
  }
  // A lone Esc still waiting for its timeout is not yet a key.
  return decoder_.Ready();
}

bool IsTerminal(int fd) {
  return ::isatty(fd) == 1;
}

std::optional<std::string> ScreenLogPathFromEnvironment() {
  const char* value = std::getenv("KELVANE_SCREEN_LOG");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace kelvane::host
