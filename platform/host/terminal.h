#pragma once
// The host terminal: the text screen mirrored onto it, raw keyboard mode, and keys read from
// it (or from stdin's bytes when stdin is not a terminal, so that a session can be scripted).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/key_decoder.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/screen.h"

namespace kelvane::host {

/// Where the mirror's bytes go.
class TerminalOutput {
 public:
  virtual ~TerminalOutput() = default;
  /// Writes bytes whole (or as much as the far end takes; errors are dropped).
  virtual void WriteOut(std::string_view bytes) = 0;
};

/// Appends everything to a string the caller owns (for tests and captures).
class StringTerminalOutput final : public TerminalOutput {
 public:
  explicit StringTerminalOutput(std::string& text) : text_(text) {}
  void WriteOut(std::string_view bytes) override { text_.append(bytes); }

 private:
  std::string& text_;
};

/// Writes to a file descriptor the caller keeps open.
class FdTerminalOutput final : public TerminalOutput {
 public:
  explicit FdTerminalOutput(int fd) : fd_(fd) {}
  void WriteOut(std::string_view bytes) override;

 private:
  int fd_;
};

/// Whether the local screen is shown on stdout. Off when the caller is on stdio and stdout
/// belongs to him.
enum class Mirroring { kOff, kOn };

/// What the terminal holds when a mirror starts on it.
enum class TerminalContent {
  /// Nothing anyone needs: the first update draws the whole screen.
  kOurs,
  /// The output of a child that had the terminal. It stays: the screen's changes are shown
  /// below it as a teletype would show them, the cursor's line drawn in place and each line
  /// feed a new line, until a change a teletype cannot show (the screen cleared, a line above
  /// the cursor's changed, the cursor moved up). Then the terminal is erased and the whole
  /// screen drawn, as with kOurs.
  kChildOutput,
};

/// A ScreenSink that redraws the cells that changed since the last call: CP437 as UTF-8,
/// attributes as SGR colours (the PC's bright colours as 90-97, blink as 5), the cursor
/// position, the cursor shape with DECSCUSR and show/hide, BEL for beeps. Without an output
/// it does nothing.
class TerminalMirror final : public pc::ScreenSink {
 public:
  /// output may be null: a mirror that is switched off.
  explicit TerminalMirror(std::unique_ptr<TerminalOutput> output,
                          TerminalContent content = TerminalContent::kOurs);
  /// Resets colours and shows a normal cursor again, if anything was drawn.
  ~TerminalMirror() override;
  TerminalMirror(const TerminalMirror&) = delete;
  TerminalMirror& operator=(const TerminalMirror&) = delete;

  /// A mirror onto stdout when mode is kOn and stdout is a terminal; a no-op mirror otherwise.
  static std::unique_ptr<TerminalMirror> ForStdout(
      Mirroring mode, TerminalContent content = TerminalContent::kOurs);

  /// True when the mirror draws somewhere.
  bool active() const { return output_ != nullptr; }

  void ScreenChanged(const pc::ScreenImage& image, int cursor_col, int cursor_row) override;
  void CursorShapeChanged(pc::CursorShape shape) override;
  void Beep() override;

  /// The SGR sequence for a PC attribute, e.g. 8Eh (blinking yellow on black) ->
  /// "\x1b[0;93;40;5m".
  static std::string SgrForAttribute(std::uint8_t attr);

 private:
  // The teletype view below a child's output; false when the update needs the whole screen.
  bool ShowAsLines(const pc::ScreenImage& image, int cursor_col, int cursor_row);
  // Brings the terminal's line up to video row `row`; the cursor to `cursor_col` when given.
  void DrawLine(std::string& out, const pc::ScreenImage& image, int row,
                std::optional<int> cursor_col);
  // Moves the terminal's cursor along its line to offset `offset` from the line's start.
  void MoveAlongLine(std::string& out, int offset);

  std::unique_ptr<TerminalOutput> output_;
  // While below a child's output: the image and cursor row of the last update (none before
  // the first), the cells drawn on the terminal's current line and the cursor's offset there.
  bool below_child_output_ = false;
  std::optional<pc::ScreenImage> line_base_;
  int line_base_row_ = 0;
  std::vector<pc::ScreenCell> line_;
  int line_cursor_ = 0;
  std::optional<pc::ScreenImage> drawn_;
  std::optional<std::uint8_t> sgr_attr_;
  int cursor_col_ = 0;
  int cursor_row_ = 0;
  bool touched_ = false;
};

/// Raw mode for a terminal for the object's lifetime: no echo, no line buffering, no signal
/// keys, bytes as they come; output processing stays on. Restores the saved settings when
/// destroyed. Does nothing when fd is not a terminal.
class RawTerminal {
 public:
  explicit RawTerminal(int fd);
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  /// True when raw mode was entered (and will be undone).
  bool active() const { return saved_ != nullptr; }

 private:
  struct Saved;
  int fd_;
  std::unique_ptr<Saved> saved_;
};

/// Keys from a file descriptor (normally stdin) through a KeyDecoder. A held Esc becomes
/// the Esc key when no further byte follows within esc_wait_ms, or at end of input.
class FdKeySource final : public pc::KeySource {
 public:
  /// on_break, when given, runs when the user breaks off: Ctrl-C read as a key (in raw mode
  /// the terminal sends it as a byte), or stopping requested (terminal_break.h) before or
  /// while a key is waited for. A program ends itself there; should it return, breaks are no
  /// longer watched and a Ctrl-C is handed out as a key. Without it, Ctrl-C is an ordinary
  /// key and signals never end a wait.
  explicit FdKeySource(int fd, int esc_wait_ms = 50, std::function<void()> on_break = {})
      : fd_(fd), esc_wait_ms_(esc_wait_ms), on_break_(std::move(on_break)) {}

  std::optional<std::uint16_t> NextKey() override;
  bool KeyAvailable() override;

 private:
  // Reads what is there within timeout_ms (-1: wait); false at end of input or an error.
  bool ReadMore(int timeout_ms);
  // Runs on_break_ once; it normally does not return.
  void Break();

  int fd_;
  int esc_wait_ms_;
  std::function<void()> on_break_;
  bool ended_ = false;
  KeyDecoder decoder_;
};

/// True when fd refers to a terminal.
bool IsTerminal(int fd);

/// The screen log's path from KELVANE_SCREEN_LOG, or nullopt when it is unset or empty.
std::optional<std::string> ScreenLogPathFromEnvironment();

}  // namespace kelvane::host
