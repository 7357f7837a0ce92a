#pragma once
// The primitives under every question screen: the boxed title, the one-line field editor with
// its cursor shapes, key reading and error beep, and two text helpers.

#include <cstdint>
#include <string>
#include <string_view>

#include "setup/setup_context.h"

namespace kelvane::setup {

/// The cursor shapes of SetCursorKind.
enum class CursorKind : std::uint8_t {
  kHidden = 0,
  kThinLine = 1,
  kUnderline = 2,  ///< overwrite mode
  kBlock = 3,      ///< insert mode
};

/// Clears the screen and draws the setup's title box on rows 1 to 3 (row 4 empty); leaves the
/// text colour white and the cursor at column 1, row 5.
void QuestionHeader(Setup& setup);

/// Edits one line at the cursor: writes `prompt`, then the field of `max_length` cells in
/// `attr` holding `initial`, and lets the SysOp change it (Enter, Esc, Backspace, Del, Ins,
/// Left, Right, Home, End, typed characters; every other key beeps). Enter puts the edited
/// text in `result`; Esc puts a text of one Escape character (27) there and leaves the field
/// empty. Ins toggles setup.InsertMode, which stays for the next call. The attribute current
/// on entry is current again on return, after a line end.
void EditLine(Setup& setup, std::string& result, std::uint8_t max_length, std::string_view prompt,
              std::uint8_t attr, std::string_view initial);

/// Sets the cursor's shape for the colour text mode (video BIOS function 01h).
void SetCursorKind(Setup& setup, CursorKind kind);

/// Waits for a key and returns its key word (scan code high, character low).
std::uint16_t ReadKeyCode(Setup& setup);

/// A 450 Hz tone for 15 ms.
void ErrorBeep(Setup& setup);

/// A copy of `text` with a to z in upper case; every other byte unchanged.
std::string UpperText(std::string_view text);

/// A copy of `text` without the backslashes at its end ("C:\BBS\\" gives "C:\BBS").
std::string StripTrailingBackslashes(std::string_view text);

}  // namespace kelvane::setup
