/*
 * Feeds terminal input to a KeyDecoder and checks the PC key codes that come out. The table goes
 * through Decode, which feeds a whole string, flushes and pops until nothing is left. The last
 * test feeds single bytes without a flush, to see the state in which an escape sequence is still
 * open.
 */
#include "platform/host/key_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/pc/keyboard.h"

namespace kelvane::host {
namespace {

std::vector<std::uint16_t> Decode(const std::string& bytes) {
  KeyDecoder decoder;
  decoder.Feed(bytes);
  // Without the flush an Esc at the end would stay pending, since it could still begin a sequence;
  // the same goes for a UTF-8 character cut off by the end.
  decoder.Flush();
  std::vector<std::uint16_t> keys;
  while (const auto key = decoder.Pop()) keys.push_back(*key);
  return keys;
}

TEST(KeyDecoderTest, Table) {
  using pc::FunctionKey;
  struct Case {
    const char* name;
    std::string bytes;
    // A code has the scan code in its high byte and the character in its low byte: "a" is 0x1E61,
    // scan code 1E and character 61. Characters decoded from beyond ASCII have a zero high byte,
    // as in 0x0082.
    std::vector<std::uint16_t> keys;
  };
  // Rows with several keys also check the order and that nothing extra comes out. The "x" after
  // the unknown sequence shows that decoding resumes right behind it, with no stray "99~" typed as
  // text.
  const std::vector<Case> cases = {
      {"Enter (CR)", "\r", {pc::kKeyEnter}},
      {"Enter (LF, scripts)", "\n", {pc::kKeyEnter}},
      {"CR LF is one Enter", "\r\n", {pc::kKeyEnter}},
      {"LF LF is two", "\n\n", {pc::kKeyEnter, pc::kKeyEnter}},
      {"CR CR is two", "\r\r", {pc::kKeyEnter, pc::kKeyEnter}},
      {"Esc alone", "\x1b", {pc::kKeyEsc}},
      {"Esc then a letter", "\x1bq", {pc::kKeyEsc, 0x1071}},
      {"Esc Esc", "\x1b\x1b", {pc::kKeyEsc, pc::kKeyEsc}},
      {"Backspace (DEL)", "\x7f", {pc::kKeyBackspace}},
      {"Backspace (^H)", "\x08", {pc::kKeyBackspace}},
      {"Tab", "\t", {pc::kKeyTab}},
      {"Shift-Tab", "\x1b[Z", {0x0F00}},
      {"letters and digits", "aZ1 ", {0x1E61, 0x2C5A, 0x0231, 0x3920}},
      {"Ctrl-A", "\x01", {0x1E01}},
      {"arrows CSI",
       "\x1b[A\x1b[B\x1b[C\x1b[D",
       {pc::kKeyUp, pc::kKeyDown, pc::kKeyRight, pc::kKeyLeft}},
      {"arrows SS3", "\x1bOA\x1bOD", {pc::kKeyUp, pc::kKeyLeft}},
      {"Ctrl-Left ignores the modifier", "\x1b[1;5D", {pc::kKeyLeft}},
      {"Home/End xterm",
       "\x1b[H\x1b[F\x1bOH\x1bOF",
       {pc::kKeyHome, pc::kKeyEnd, pc::kKeyHome, pc::kKeyEnd}},
      {"Home/End VT",
       "\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {pc::kKeyHome, pc::kKeyEnd, pc::kKeyHome, pc::kKeyEnd}},
      {"Ins Del PgUp PgDn",
       "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {pc::kKeyIns, pc::kKeyDel, pc::kKeyPageUp, pc::kKeyPageDown}},
      {"F1-F4 SS3",
       "\x1bOP\x1bOQ\x1bOR\x1bOS",
       {FunctionKey(1), FunctionKey(2), FunctionKey(3), FunctionKey(4)}},
      {"F1-F5 VT", "\x1b[11~\x1b[15~", {FunctionKey(1), FunctionKey(5)}},
      {"F6-F12", "\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {FunctionKey(6), 0x4400, 0x8500, 0x8600}},
      {"F1-F5 Linux console", "\x1b[[A\x1b[[E", {FunctionKey(1), FunctionKey(5)}},
      {"unknown sequence dropped whole", "\x1b[99~x", {0x2D78}},
      {"UTF-8 into CP437", "\xc3\xa9\xe2\x95\x94", {0x0082, 0x00C9}},
      {"UTF-8 outside CP437 dropped", "\xe2\x82\xac!", {0x0221}},
      {"stray high byte as itself", "\x82", {0x0082}},
      {"broken UTF-8 keeps its bytes", "\xc3x", {0x00C3, 0x2D78}},
      {"UTF-8 cut off by the end", "\xe2\x95", {0x00E2, 0x0095}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoderTest, EscWaitsForItsNextByte) {
  KeyDecoder decoder;
  decoder.Feed(0x1B);
  // Pending tells that bytes are held undecided, Ready that a key can be popped. After a lone Esc
  // only the first is true.
  EXPECT_TRUE(decoder.Pending());
  EXPECT_FALSE(decoder.Ready());
  // These two bytes complete ESC [ D, so the held Esc becomes part of Left.
  decoder.Feed('[');
  decoder.Feed('D');
  EXPECT_FALSE(decoder.Pending());
  EXPECT_EQ(decoder.Pop(), pc::kKeyLeft);
  // One sequence gives one key: the Esc must not turn up as a key of its own as well.
  EXPECT_EQ(decoder.Pop(), std::nullopt);
}

}  // namespace
}  // namespace kelvane::host
