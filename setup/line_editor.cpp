/*
 * Draws the title box of the question screens and edits one line of text in place. EditLine keeps
 * the edit in a Field and loops: it redraws the text, places the cursor, sets the cursor shape,
 * reads one key and lets that key change the text or the cursor. The Field holds the real state
 * and the next pass brings the screen up to date; the caller's string is written only on Enter or
 * Esc. Insert mode is kept in Setup, so it carries over from one field to the next.
 */
#include "setup/line_editor.h"

#include "common/pascal.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/screen.h"

namespace kelvane::setup {
namespace {

using pc::colours::kLightBlue;
using pc::colours::kMagenta;
using pc::colours::kWhite;
using pc::colours::kYellow;
constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';

// One edit in progress: the text, where its field is on the screen and where the cursor is
// in it (1 = before the first character).
struct Field {
  Setup& setup;
  std::string text;
  std::uint8_t max_length;
  int col;
  int row;
  // Stays between 1 and text.size() + 1; the highest value is the place behind the text, where
  // typing appends.
  std::size_t cursor = 1;

  // The blanks are written in the current attribute, so EditLine sets the field's attribute before
  // the first call; that paints all max_length cells, also those the text does not reach.
  void Clear() {
    setup.screen.GotoXY(col, row);
    setup.screen.Write(std::string(max_length, ' '));
    setup.screen.GotoXY(col, row);
  }

  // The blank after the text wipes the character that moved off its end.
  void DeleteAtCursor() {
    // The cursor counts from 1 and the string from 0: with "abc" and the cursor at 2, index 1 goes
    // and "ac " is written, which blanks the old "c".
    text.erase(cursor - 1, 1);
    setup.screen.GotoXY(col, row);
    setup.screen.Write(text + " ");
  }

  // Changes only the text; the next pass of EditLine draws it. A full field refuses an insertion
  // but can still be overwritten: with "abc" and max_length 3, a key at cursor 2 beeps in insert
  // mode and replaces the "b" in overwrite mode.
  void Type(char ch) {
    if (setup.InsertMode) {
      if (text.size() >= max_length) return ErrorBeep(setup);
      text.insert(cursor - 1, 1, ch);
    } else {
      if (cursor > max_length) return ErrorBeep(setup);
      if (cursor <= text.size()) {
        text[cursor - 1] = ch;
      } else {
        text.push_back(ch);
      }
    }
    ++cursor;
  }
};

}  // namespace

// The title pieces must fill the 48 cells between the corners, or the right border shifts: 5 for
// the left bracket, 38 for the title, 4 for the right bracket and 1 blank.
void QuestionHeader(Setup& setup) {
  pc::Screen& screen = setup.screen;
  const std::string indent(12, ' ');
  const std::string line(48, kHorizontal);
  screen.ClrScr();
  screen.TextColor(kLightBlue);
  screen.Write(indent + '\xDA' + line + '\xBF' + "\r\n");
  screen.Write(indent + kVertical);
  screen.TextColor(kYellow);
  screen.Write(" [[>>");
  screen.TextColor(kMagenta);
  screen.Write(" Kelvane Version 6.90 Setup Utility!  ");
  screen.TextColor(kYellow);
  screen.Write("<<]]");
  screen.TextColor(kLightBlue);
  screen.Write(std::string(" ") + kVertical + "\r\n");
  screen.Write(indent + '\xC0' + line + '\xD9' + "\r\n\r\n");
  screen.TextColor(kWhite);
}

void EditLine(Setup& setup, std::string& result, std::uint8_t max_length, std::string_view prompt,
              std::uint8_t attr, std::string_view initial) {
  pc::Screen& screen = setup.screen;
  const std::uint8_t saved_attr = screen.TextAttr();
  screen.Write(prompt.substr(0, 255));
  screen.SetTextAttr(attr);
  // The field begins where the prompt ended, so its position can be read only after the prompt is
  // written.
  Field field{setup, std::string(initial.substr(0, 255)), max_length, screen.WhereX(),
              screen.WhereY()};
  field.Clear();
  field.cursor = field.text.size() + 1;

  for (bool done = false; !done;) {
    screen.GotoXY(field.col, field.row);
    screen.Write(field.text);
    // Past column 80 the cursor stays where the text left it, as the BIOS refuses the move.
    screen.GotoXY(field.col + static_cast<int>(field.cursor) - 1, field.row);
    SetCursorKind(setup, setup.InsertMode ? CursorKind::kBlock : CursorKind::kUnderline);
    const std::uint16_t key = ReadKeyCode(setup);
    switch (key) {
      case pc::kKeyIns:
        setup.InsertMode = !setup.InsertMode;
        break;
      case pc::kKeyDel:
        if (field.cursor <= field.text.size()) field.DeleteAtCursor();
        break;
      case pc::kKeyEnter:
        result = field.text;
        done = true;
        break;
      case pc::kKeyBackspace:
        if (field.cursor > 1) {
          // Stepping back first makes the shared delete remove the character to the left of the
          // cursor.
          --field.cursor;
          field.DeleteAtCursor();
        } else {
          ErrorBeep(setup);
        }
        break;
      case pc::kKeyEsc:
        result = "\x1b";
        field.Clear();
        field.text.clear();
        done = true;
        break;
      case pc::kKeyLeft:
        if (field.cursor > 1) --field.cursor;
        break;
      case pc::kKeyRight:
        if (field.cursor <= field.text.size()) ++field.cursor;
        break;
      case pc::kKeyHome:
        field.cursor = 1;
        break;
      case pc::kKeyEnd:
        field.cursor = field.text.size() + 1;
        break;
      default: {
        // Control characters and extended keys (character byte 0) have nothing to type.
        const auto ch = static_cast<std::uint8_t>(key & 0xFF);
        if (ch >= 0x20) {
          field.Type(static_cast<char>(ch));
        } else {
          ErrorBeep(setup);
        }
        break;
      }
    }
  }
  // Restored before the line end is written, so that the field's colours do not go on below it.
  screen.SetTextAttr(saved_attr);
  screen.Write("\r\n");
}

void SetCursorKind(Setup& setup, CursorKind kind) {
  switch (kind) {
    case CursorKind::kHidden:
      // Bit 5 of the start line is what turns the cursor off; the other shapes give first and last
      // scan lines within the character cell.
      return setup.screen.SetCursorShape(0x20, 0);
    case CursorKind::kThinLine:
      return setup.screen.SetCursorShape(6, 6);
    case CursorKind::kUnderline:
      return setup.screen.SetCursorShape(6, 7);
    case CursorKind::kBlock:
      return setup.screen.SetCursorShape(2, 7);
  }
}

std::uint16_t ReadKeyCode(Setup& setup) {
  return setup.input.ReadKeyWord();
}

void ErrorBeep(Setup& setup) {
  setup.speaker.Sound(450);
  setup.clock.Delay(15);
  setup.speaker.NoSound();
}

std::string UpperText(std::string_view text) {
  return UpperCase(text);
}

std::string StripTrailingBackslashes(std::string_view text) {
  // A text of backslashes alone, or an empty one, finds no other character and gives an empty
  // string.
  const std::size_t end = text.find_last_not_of('\\');
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

}  // namespace kelvane::setup
