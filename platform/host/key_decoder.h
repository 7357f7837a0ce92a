#pragma once
// Turns the bytes a terminal sends (xterm and VT sequences, UTF-8 text) into BIOS key words.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace kelvane::host {

/// A byte-by-byte decoder. Feed bytes in; take key words out. An Esc byte could begin a
/// sequence, so it is held until the next byte shows what it was, or until Flush (the reader
/// saw no more bytes for a moment, or the input ended).
///
/// Decoded: arrows, Home/End/PgUp/PgDn/Ins/Del and F1-F12 in their xterm, VT220, rxvt and
/// Linux-console forms (modifier parameters ignored); CR, LF or CR LF as one Enter;
/// BS and DEL as Backspace; Tab; Esc; control letters with their letter's scan code; printable
/// ASCII with the US keyboard's scan codes; UTF-8 text as its CP437 character (scan code 0),
/// dropped when CP437 has no such character; other bytes of 80h-FFh as themselves. Unknown
/// sequences are dropped whole.
class KeyDecoder {
 public:
  /// Decodes one more byte.
  void Feed(std::uint8_t byte);
  /// Decodes every byte of bytes.
  void Feed(const std::string& bytes);
  /// Ends a held Esc (as the Esc key) or an unfinished sequence or character (dropped).
  void Flush();
  /// True while bytes are held that the next byte may complete.
  bool Pending() const { return state_ != State::kGround; }
  /// True when a decoded key word is ready.
  bool Ready() const { return !keys_.empty(); }
  /// The next decoded key word, or nullopt when none is ready.
  std::optional<std::uint16_t> Pop();

 private:
  enum class State { kGround, kEscape, kCsi, kSs3, kLinuxF, kUtf8 };

  void Ground(std::uint8_t byte);
  void FinishCsi(std::uint8_t final_byte);
  void Emit(std::uint16_t key) { keys_.push_back(key); }

  State state_ = State::kGround;
  std::string params_;
  char32_t code_point_ = 0;
  int utf8_left_ = 0;
  std::string utf8_bytes_;
  bool after_cr_ = false;
  std::deque<std::uint16_t> keys_;
};

}  // namespace kelvane::host
