#pragma once
// The BIOS keyboard: 16-bit key words, scan code in the high byte and character in the low
// byte (Enter 1C0Dh, Esc 011Bh, Left 4B00h, F10 4400h).

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>

namespace kelvane::pc {

inline constexpr std::uint16_t kKeyEnter = 0x1C0D;
inline constexpr std::uint16_t kKeyEsc = 0x011B;
inline constexpr std::uint16_t kKeyBackspace = 0x0E08;
inline constexpr std::uint16_t kKeyTab = 0x0F09;
inline constexpr std::uint16_t kKeyUp = 0x4800;
inline constexpr std::uint16_t kKeyDown = 0x5000;
inline constexpr std::uint16_t kKeyLeft = 0x4B00;
inline constexpr std::uint16_t kKeyRight = 0x4D00;
inline constexpr std::uint16_t kKeyHome = 0x4700;
inline constexpr std::uint16_t kKeyEnd = 0x4F00;
inline constexpr std::uint16_t kKeyPageUp = 0x4900;
inline constexpr std::uint16_t kKeyPageDown = 0x5100;
inline constexpr std::uint16_t kKeyIns = 0x5200;
inline constexpr std::uint16_t kKeyDel = 0x5300;

/// The key word of function key F1..F12 (F1 3B00h .. F10 4400h, F11 8500h, F12 8600h).
constexpr std::uint16_t FunctionKey(int n) {
  return static_cast<std::uint16_t>(n <= 10 ? (0x3A + n) << 8 : (0x84 + n - 10) << 8);
}

/// Where key words come from: a host terminal, a script, a test.
class KeySource {
 public:
  virtual ~KeySource() = default;
  /// Waits for the next key; nullopt when no key will ever come (end of input).
  virtual std::optional<std::uint16_t> NextKey() = 0;
  /// True when NextKey would return at once with a key.
  virtual bool KeyAvailable() = 0;
};

/// A fixed list of keys, handed out in order; for tests and scripted sessions.
class KeyQueue final : public KeySource {
 public:
  KeyQueue() = default;
  KeyQueue(std::initializer_list<std::uint16_t> keys) : keys_(keys) {}
  /// Adds a key at the end.
  void Push(std::uint16_t key) { keys_.push_back(key); }
  std::optional<std::uint16_t> NextKey() override;
  bool KeyAvailable() override { return !keys_.empty(); }

 private:
  std::deque<std::uint16_t> keys_;
};

/// The keyboard service over a key source.
class Keyboard {
 public:
  /// source must outlive the keyboard. on_end_of_input runs when the source has ended and a
  /// key is asked for (a program ends itself there); when it is empty or returns, ReadKey
  /// answers Esc, so a finished script backs out of menus instead of hanging.
  explicit Keyboard(KeySource& source, std::function<void()> on_end_of_input = {})
      : source_(source), on_end_of_input_(std::move(on_end_of_input)) {}

  /// Waits for a key and returns its key word (BIOS int 16h function 00h).
  std::uint16_t ReadKey();
  /// True when a key is waiting (BIOS int 16h function 01h).
  bool KeyPressed() { return source_.KeyAvailable(); }
  /// True once the source has ended (ReadKey then answers Esc after the end handler), so a
  /// reader that waits for more than one key can stop instead of waiting forever.
  bool InputEnded() const { return input_ended_; }

 private:
  KeySource& source_;
  std::function<void()> on_end_of_input_;
  bool input_ended_ = false;
};

}  // namespace kelvane::pc
