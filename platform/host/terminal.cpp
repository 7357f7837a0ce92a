#include "platform/host/terminal.h"

#include "platform/host/terminal_restore.h"

#include <cerrno>
#include <cstdlib>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/pc/cp437.h"

namespace kelvane::host {
namespace {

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

TerminalMirror::TerminalMirror(std::unique_ptr<TerminalOutput> output)
    : output_(std::move(output)) {}

TerminalMirror::~TerminalMirror() {
  if (output_ && touched_) output_->WriteOut("\x1b[0m\x1b[0 q\x1b[?25h");
}

std::unique_ptr<TerminalMirror> TerminalMirror::ForStdout(Mirroring mode) {
  if (mode == Mirroring::kOn && IsTerminal(STDOUT_FILENO)) {
    return std::make_unique<TerminalMirror>(std::make_unique<FdTerminalOutput>(STDOUT_FILENO));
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
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return true;  // nothing within the time; not an end
  if (ready < 0) {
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

std::optional<std::uint16_t> FdKeySource::NextKey() {
  for (;;) {
    if (const auto key = decoder_.Pop()) return key;
    if (ended_) return std::nullopt;
    if (decoder_.Pending()) {
      // An Esc alone or the start of a sequence: give its rest a moment to arrive.
      pollfd p{fd_, POLLIN, 0};
      int ready;
      do {
        ready = ::poll(&p, 1, esc_wait_ms_);
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) {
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
