#pragma once
// A whole setup in-process: a temporary drive C:, a fake clock, the screen read back from
// video memory, and keys from a script that notes what the screen showed at every wait.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/environment.h"
#include "platform/dos/process_end.h"
#include "platform/host/console.h"
#include "platform/pc/console_input.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/screen.h"
#include "platform/pc/speaker.h"
#include "setup/setup_context.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {

/// The key words of typing `text` (character byte only, scan code 0), Enter and Esc mixed in
/// as "\r" and "\x1b".
std::vector<std::uint16_t> TypedKeys(std::string_view text);

/// Keys that replace the whole text of a line-editor field: Home, Del over up to 255
/// characters, `text` typed, Enter.
std::vector<std::uint16_t> ReplaceField(std::string_view text);

/// A STATUS.DAT record: ALTFILE C:\BBS\ALTFILE\, GFILES C:\BBS\GFILES\, the board
/// "The Test Board" of SysOp "Sam SysOp".
std::string StatusDatBytes();

/// Screen state noted when a key was asked for.
struct WaitSnapshot {
  pc::ScreenImage image;
  int col;
  int row;
  pc::CursorShape shape;
};

/// Keys handed out in order; each request notes the screen first. Ends when they run out.
class ScriptedKeys final : public pc::KeySource {
 public:
  explicit ScriptedKeys(const pc::Screen& screen) : screen_(screen) {}
  void Add(std::uint16_t key) { keys_.push_back(key); }
  void Add(const std::vector<std::uint16_t>& keys) {
    keys_.insert(keys_.end(), keys.begin(), keys.end());
  }
  std::optional<std::uint16_t> NextKey() override;
  bool KeyAvailable() override { return !keys_.empty(); }
  /// What the screen showed at each request, in order (the last one may be the end of input).
  const std::vector<WaitSnapshot>& Waits() const { return waits_; }

 private:
  const pc::Screen& screen_;
  std::deque<std::uint16_t> keys_;
  std::vector<WaitSnapshot> waits_;
};

/// Counts bells.
class CountingBeeper final : public pc::Beeper {
 public:
  void Beep() override { ++beeps; }
  int beeps = 0;
};

/// Counts how often the terminal was lent and taken back.
class CountingLender final : public host::TerminalLender {
 public:
  void LendTerminal() override { ++lent; }
  void TakeTerminalBack() override { ++taken; }
  int lent = 0;
  int taken = 0;
};

/// Everything a Setup needs, on a fresh drive C: with C:\KELVANE current.
class SetupHarness {
 public:
  SetupHarness();

  /// The services for RunSetup or a Setup; the input ends when the scripted keys run out.
  setup::SetupServices Services();

  /// Text of screen row `row` (1..25), trailing blanks cut.
  std::string Row(int row) const;
  /// The whole screen as 25 lines, for failure messages.
  std::string ScreenText() const;
  /// Every frame of the screen log so far (each clear logs the screen it clears).
  std::vector<pc::ScreenImage> Frames() const;
  /// Whether any row of a snapshot holds `text`.
  static bool Shows(const pc::ScreenImage& image, std::string_view text);
  /// Whether the screen showed `text` at any wait for a key so far.
  bool ShownAtAWait(std::string_view text) const;

  TempDrive drive;
  FakeClock clock;
  pc::Screen screen{drive.HostPath("SCREEN.LOG")};
  ScriptedKeys keys{screen};
  /// When set, running out of scripted keys ends the program (exit code 1) as the real
  /// setup does, instead of answering Esc forever: a question that would loop cannot hang.
  bool end_when_keys_run_out = false;
  pc::Keyboard keyboard{keys, [this] {
                          if (end_when_keys_run_out) dos::EndProcess(1);
                        }};
  pc::ConsoleInput input{screen, keyboard, pc::InputWaitFrames::kOff};
  CountingBeeper beeper;
  pc::Speaker speaker{&beeper};
  dos::Environment env;
  CountingLender lender;
  std::string default_interpreter;
};

/// Text of one row of an image, trailing blanks cut.
std::string ImageRow(const pc::ScreenImage& image, int row);

}  // namespace kelvane::test
