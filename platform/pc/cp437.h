#pragma once
// Code page 437, the PC's character set, as Unicode: for drawing the text screen on a UTF-8
// terminal and for reading UTF-8 keyboard input back into screen bytes.

#include <cstdint>
#include <optional>
#include <string>

namespace kelvane::pc {

/// The Unicode code point the PC shows for a CP437 byte. Control bytes 01h-1Fh and 7Fh are
/// their screen glyphs (smileys, card suits, arrows, the house); 00h shows as a blank.
char32_t Cp437ToUnicode(std::uint8_t byte);

/// The UTF-8 encoding of Cp437ToUnicode(byte) (one to three bytes).
std::string Cp437ToUtf8(std::uint8_t byte);

/// The CP437 byte showing the code point, or nullopt when the code page has none. Plain
/// ASCII maps to itself; the screen glyphs of 01h-1Fh and 7Fh map back to those bytes.
std::optional<std::uint8_t> UnicodeToCp437(char32_t code_point);

}  // namespace kelvane::pc
