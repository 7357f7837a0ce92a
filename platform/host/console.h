#pragma once
// The console of a program on this host: the text screen, its mirror on the terminal, raw
// keyboard mode, the keys, the speaker and console input, set up together and torn down in
// the one order that leaves the terminal as it was found.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/host/terminal.h"
#include "platform/pc/console_input.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/screen.h"
#include "platform/pc/speaker.h"

namespace kelvane::host {

/// Whether the program reads keys. A program that never does leaves the terminal in its
/// normal mode, so Ctrl-C and the terminal's own line editing stay as the user had them.
enum class KeyInput {
  kNone,   ///< no keys (any read answers as at end of input)
  kStdin,  ///< keys from stdin: a terminal in raw mode, or stdin's bytes as a script
};

/// How a Console is set up.
struct ConsoleOptions {
  Mirroring mirroring = Mirroring::kOn;  ///< the screen on stdout when it is a terminal
  KeyInput keys = KeyInput::kNone;
  pc::InputWaitFrames wait_frames = pc::InputWaitFrames::kOff;
  /// Runs when the keys have ended and one is asked for; a program ends itself here. When it
  /// returns, the read answers Esc (and a line read ends).
  std::function<void()> on_end_of_input{};
  /// With keys from stdin: runs when the user breaks off, as Ctrl-Break ended a DOS program:
  /// Ctrl-C typed (a key in raw mode), or SIGINT, SIGTERM, SIGQUIT or SIGHUP received before or
  /// while a key is waited for (see FdKeySource and terminal_break.h). A program ends itself
  /// here, and the console's owner gives the terminal back as on every end. Empty: Ctrl-C is
  /// an ordinary key and the signals are as the termination handlers have them.
  std::function<void()> on_break{};
};

/// Something that can hand the terminal to a child program and take it back.
class TerminalLender {
 public:
  virtual ~TerminalLender() = default;
  /// Puts the terminal back in the state the program found it in (normal mode, colours
  /// reset, cursor shown) so that a child can use it.
  virtual void LendTerminal() = 0;
  /// Takes the terminal back after the child: raw mode again. What the child left on the
  /// terminal stays there, and what the program writes next is shown below it line by line,
  /// until the program clears the screen or changes it anywhere else: then the whole screen is
  /// drawn again.
  virtual void TakeTerminalBack() = 0;
};

/// Lends the terminal for the object's lifetime.
class LentTerminal {
 public:
  explicit LentTerminal(TerminalLender& lender) : lender_(lender) { lender_.LendTerminal(); }
  ~LentTerminal() { lender_.TakeTerminalBack(); }
  LentTerminal(const LentTerminal&) = delete;
  LentTerminal& operator=(const LentTerminal&) = delete;

 private:
  TerminalLender& lender_;
};

/// The console: owns the screen (with the screen log of KELVANE_SCREEN_LOG), the mirror, the
/// raw terminal, the key source, the keyboard, the speaker and the console input. Destroyed,
/// it writes the last frame to the screen log, detaches the mirror, resets the terminal's
/// colours and cursor, and gives the terminal its settings back, in that order.
class Console final : public TerminalLender {
 public:
  explicit Console(ConsoleOptions options);
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  pc::Screen& Screen() { return screen_; }
  pc::Speaker& Speaker() { return speaker_; }
  pc::Keyboard& Keyboard() { return keyboard_; }
  pc::ConsoleInput& Input() { return input_; }

  void LendTerminal() override;
  void TakeTerminalBack() override;

 private:
  void Attach(TerminalContent content);
  void Detach();

  ConsoleOptions options_;
  // Declared before the screen so that they are destroyed after it is detached.
  std::unique_ptr<RawTerminal> raw_;
  std::unique_ptr<TerminalMirror> mirror_;
  pc::Screen screen_;
  pc::Speaker speaker_;
  std::unique_ptr<pc::KeySource> keys_;
  pc::Keyboard keyboard_;
  pc::ConsoleInput input_;
};

/// Writes `text` and a line end to stderr (a program's last word when its console is gone).
void WriteErrorLine(std::string_view text);

/// As WriteErrorLine, on a line of its own when stderr is a terminal: the cursor may still
/// stand behind the last screen's text.
void WriteErrorLineBelowScreen(std::string_view text);

}  // namespace kelvane::host
