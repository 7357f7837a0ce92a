#pragma once
// The host terminal: the text screen mirrored onto it, raw keyboard mode, and keys read from
// it (or from stdin's bytes when stdin is not a terminal, so that a session can be scripted).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

/// A ScreenSink that redraws the cells that changed since the last call: CP437 as UTF-8,
/// attributes as SGR colours (the PC's bright colours as 90-97, blink as 5), the cursor
/// position, the cursor shape with DECSCUSR and show/hide, BEL for beeps. Without an output
/// it does nothing.
class TerminalMirror final : public pc::ScreenSink {
 public:
  /// output may be null: a mirror that is switched off.
  explicit TerminalMirror(std::unique_ptr<TerminalOutput> output);
  /// Resets colours and shows a normal cursor again, if anything was drawn.
  ~TerminalMirror() override;
  TerminalMirror(const TerminalMirror&) = delete;
  TerminalMirror& operator=(const TerminalMirror&) = delete;

  /// A mirror onto stdout when mode is kOn and stdout is a terminal; a no-op mirror otherwise.
  static std::unique_ptr<TerminalMirror> ForStdout(Mirroring mode);

  /// True when the mirror draws somewhere.
  bool active() const { return output_ != nullptr; }

  void ScreenChanged(const pc::ScreenImage& image, int cursor_col, int cursor_row) override;
  void CursorShapeChanged(pc::CursorShape shape) override;
  void Beep() override;

  /// The SGR sequence for a PC attribute, e.g. 8Eh (blinking yellow on black) ->
  /// "\x1b[0;93;40;5m".
  static std::string SgrForAttribute(std::uint8_t attr);

 private:
  std::unique_ptr<TerminalOutput> output_;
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
  explicit FdKeySource(int fd, int esc_wait_ms = 50) : fd_(fd), esc_wait_ms_(esc_wait_ms) {}

  std::optional<std::uint16_t> NextKey() override;
  bool KeyAvailable() override;

 private:
  // Reads what is there within timeout_ms (-1: wait); false at end of input or an error.
  bool ReadMore(int timeout_ms);

  int fd_;
  int esc_wait_ms_;
  bool ended_ = false;
  KeyDecoder decoder_;
};

/// True when fd refers to a terminal.
bool IsTerminal(int fd);

/// The screen log's path from KELVANE_SCREEN_LOG, or nullopt when it is unset or empty.
std::optional<std::string> ScreenLogPathFromEnvironment();

}  // namespace kelvane::host
