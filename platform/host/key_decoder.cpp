/*
 * Decodes a terminal's byte stream into PC key words, one byte at a time. Feed runs a state
 * machine: Ground handles plain bytes and opens escape and UTF-8 sequences, and the other states
 * collect a sequence until it yields a key, is dropped or breaks off. Sequences may be split
 * across Feed calls, since the state lives in the object. Flush settles what is still open, and
 * Pop hands out the queued keys, oldest first.
 */
#include "platform/host/key_decoder.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include "platform/pc/cp437.h"
#include "platform/pc/keyboard.h"

namespace kelvane::host {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

// Scan codes of the US keyboard for the printable ASCII characters 20h..7Eh.
constexpr std::array<std::uint8_t, 95> kPrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

// Scan code in the high byte, character in the low one: "a" with scan code 1Eh is 1E61h.
std::uint16_t Word(std::uint8_t scan, std::uint8_t ch) {
  return static_cast<std::uint16_t>((scan << 8) | ch);
}

// The key named by the first parameter of a "CSI n ~" sequence, or 0 when unknown.
std::uint16_t TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return pc::kKeyHome;
    case 2:
      return pc::kKeyIns;
    case 3:
      return pc::kKeyDel;
    case 4:
    case 8:
      return pc::kKeyEnd;
    case 5:
      return pc::kKeyPageUp;
    case 6:
      return pc::kKeyPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      // The numbering has gaps at 16 and 22, so the offset grows by one after each: 15 is F5, 17
      // is F6, 21 is F10 and 23 is F11.
      return pc::FunctionKey(n - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return pc::FunctionKey(n - 11);
    case 23:
    case 24:
      return pc::FunctionKey(n - 12);
    default:
      return 0;
  }
}

// Keys named by the final byte alone, shared by CSI and SS3 forms; 0 when unknown.
std::uint16_t FinalKey(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return pc::kKeyUp;
    case 'B':
      return pc::kKeyDown;
    case 'C':
      return pc::kKeyRight;
    case 'D':
      return pc::kKeyLeft;
    case 'H':
      return pc::kKeyHome;
    case 'F':
      return pc::kKeyEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      // P to S are F1 to F4.
      return pc::FunctionKey(final_byte - 'P' + 1);
    default:
      return 0;
  }
}

}  // namespace

void KeyDecoder::Feed(const std::string& bytes) {
  for (const char c : bytes) Feed(static_cast<std::uint8_t>(c));
}

void KeyDecoder::Feed(std::uint8_t byte) {
  const bool line_feed_closes_cr = after_cr_ && byte == '\n' && state_ == State::kGround;
  // Cleared by each byte, so only a line feed directly after the carriage return is swallowed: CR
  // LF is one Enter, LF LF is two.
  after_cr_ = false;
  if (line_feed_closes_cr) return;

  switch (state_) {
    case State::kGround:
      Ground(byte);
      return;
    case State::kEscape:
      if (byte == '[') {
        state_ = State::kCsi;
        params_.clear();
      } else if (byte == 'O') {
        state_ = State::kSs3;
      } else {
        // The ESC was a key of its own, and the byte after it is decoded afresh: ESC "a" gives Esc
        // and then "a".
        Emit(pc::kKeyEsc);
        // Must come before Ground, which may itself enter a new state, as a second ESC does.
        state_ = State::kGround;
        Ground(byte);
      }
      return;
    case State::kCsi:
      // The Linux console sends ESC [ [ A to E for F1 to F5. "[" also lies in the range of final
      // bytes, so it is tested first.
      if (params_.empty() && byte == '[') {
        state_ = State::kLinuxF;
      } else if (byte >= 0x20 && byte <= 0x3F) {
        // Parameters are only collected here; FinishCsi reads them once the final byte has come.
        params_.push_back(static_cast<char>(byte));
      } else if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::kGround;
        FinishCsi(byte);
      } else {
        // A control byte inside a sequence: the sequence was broken off.
        state_ = State::kGround;
        Ground(byte);
      }
      return;
    case State::kSs3:
      state_ = State::kGround;
      // The keypad's Enter in application mode.
      if (byte == 'M') {
        Emit(pc::kKeyEnter);
      } else if (const std::uint16_t key = FinalKey(byte); key != 0) {
        Emit(key);
      }
      return;
    case State::kLinuxF:
      state_ = State::kGround;
      if (byte >= 'A' && byte <= 'E') Emit(pc::FunctionKey(byte - 'A' + 1));
      return;
    case State::kUtf8:
      if ((byte & 0xC0) != 0x80) {
        // Not a continuation: the bytes held were not UTF-8 after all.
        state_ = State::kGround;
        for (const char held : utf8_bytes_) Emit(static_cast<std::uint8_t>(held));
        Ground(byte);
        return;
      }
      utf8_bytes_.push_back(static_cast<char>(byte));
      // Each continuation byte adds six bits: C3h A9h starts as 3 and becomes (3 << 6) | 29h =
      // E9h.
      code_point_ = (code_point_ << 6) | (byte & 0x3F);
      if (--utf8_left_ == 0) {
        state_ = State::kGround;
        // A character that has no CP437 code gives no key.
        if (const auto ch = pc::UnicodeToCp437(code_point_)) Emit(*ch);
      }
      return;
  }
}

void KeyDecoder::Ground(std::uint8_t byte) {
  if (byte == kEsc) {
    state_ = State::kEscape;
    return;
  }
  if (byte == '\r' || byte == '\n') {
    after_cr_ = byte == '\r';
    Emit(pc::kKeyEnter);
  } else if (byte == 0x08 || byte == 0x7F) {
    Emit(pc::kKeyBackspace);
  } else if (byte == '\t') {
    Emit(pc::kKeyTab);
  } else if (byte == 0x00) {
    Emit(0x0300);  // Ctrl-@
  } else if (byte < 0x20) {
    // Control letters carry the scan code of their letter key (Ctrl-A 1E01h).
    Emit(Word(kPrintableScan[byte + 0x40 - 0x20], byte));
  } else if (byte < 0x7F) {
    Emit(Word(kPrintableScan[byte - 0x20], byte));
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    // A UTF-8 lead byte: its high bits tell how many continuation bytes follow, and the rest begin
    // the code point.
    state_ = State::kUtf8;
    utf8_bytes_.assign(1, static_cast<char>(byte));
    utf8_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    code_point_ = byte & (byte >= 0xF0 ? 0x07 : byte >= 0xE0 ? 0x0F : 0x1F);
  } else {
    // Bytes 80h to C1h and F5h to FFh cannot begin a UTF-8 character; they pass as they are, with
    // scan code 0.
    Emit(byte);
  }
}

void KeyDecoder::FinishCsi(std::uint8_t final_byte) {
  if (final_byte == '~') {
    // atoi stops at the ";", so a modifier is ignored: "3;5" is plain Del. Empty parameters give
    // 0, which names no key.
    const int n = std::atoi(params_.c_str());
    if (const std::uint16_t key = TildeKey(n); key != 0) Emit(key);
    return;
  }
  if (final_byte == 'Z') {
    Emit(0x0F00);  // Shift-Tab
    return;
  }
  if (const std::uint16_t key = FinalKey(final_byte); key != 0) Emit(key);
}

// Ends a pending sequence without waiting for more bytes: a lone ESC becomes the Esc key, and the
// bytes of a cut-off UTF-8 character come out singly. Unfinished CSI and SS3 sequences are
// dropped.
void KeyDecoder::Flush() {
  switch (state_) {
    case State::kEscape:
      Emit(pc::kKeyEsc);
      break;
    case State::kUtf8:
      for (const char held : utf8_bytes_) Emit(static_cast<std::uint8_t>(held));
      break;
    default:
      break;
  }
  state_ = State::kGround;
}

std::optional<std::uint16_t> KeyDecoder::Pop() {
  if (keys_.empty()) return std::nullopt;
  const std::uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace kelvane::host
