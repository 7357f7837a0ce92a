#pragma once
// Console input as a DOS program gets it: whole key words (BIOS), one character per call
// (Turbo Pascal's ReadKey) and a whole line echoed at the cursor (ReadLn).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/pc/keyboard.h"
#include "platform/pc/screen.h"

namespace kelvane::pc {

/// Whether the screen log receives the screen each time the program waits for a key.
enum class InputWaitFrames { kOff, kOn };

/// The reads a program makes at its console: every wait for a key goes through here, so the
/// screen a user sees while being asked is what the screen log holds.
class ConsoleInput {
 public:
  /// screen and keyboard must outlive the object.
  ConsoleInput(Screen& screen, Keyboard& keyboard, InputWaitFrames wait_frames)
      : screen_(screen), keyboard_(keyboard), wait_frames_(wait_frames) {}

  /// Waits for a key and returns its whole key word (BIOS int 16h function 00h).
  std::uint16_t ReadKeyWord();

  /// Turbo Pascal's ReadKey: one character per call, not echoed. An extended key (character
  /// byte 0: arrows, F1..F10) comes as two calls, 0 and then its scan code, the second
  /// without waiting.
  std::uint8_t ReadKey();

  /// True when ReadKey would return at once.
  bool KeyPressed();

  /// ReadLn at the console: typed characters (32 and above) are echoed at the cursor in the
  /// current colours, up to `max_length` of them (a key more rings the bell); Backspace takes
  /// the last one back, Esc all of them; Enter ends the line with a line end on the screen.
  /// Other keys are ignored. When the keyboard's input has ended the line ends with what was
  /// typed.
  std::string ReadLine(std::size_t max_length);

 private:
  Screen& screen_;
  Keyboard& keyboard_;
  InputWaitFrames wait_frames_;
  std::optional<std::uint8_t> pending_scan_code_;
};

}  // namespace kelvane::pc
