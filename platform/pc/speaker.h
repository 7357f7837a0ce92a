#pragma once
// The PC speaker. A Linux host has no tone generator the programs may drive, so a tone that
// starts is heard as one terminal bell through the beeper the owner attaches.

#include <cstdint>
#include <optional>

namespace kelvane::pc {

/// Something that can make the one sound a host terminal has: the bell.
class Beeper {
 public:
  virtual ~Beeper() = default;
  /// Rings the bell once.
  virtual void Beep() = 0;
};

/// The speaker as Turbo Pascal's CRT unit drives it: Sound switches a tone on, NoSound off.
class Speaker {
 public:
  /// beeper may be null (no bell anywhere); it must outlive the speaker otherwise.
  explicit Speaker(Beeper* beeper = nullptr) : beeper_(beeper) {}

  /// Attaches another beeper (or none).
  void SetBeeper(Beeper* beeper) { beeper_ = beeper; }

  /// Switches the tone on at hz; rings the bell when the speaker was silent before, so a
  /// Sound/Delay/NoSound beep rings exactly once. hz 0 is silence, as NoSound.
  void Sound(std::uint16_t hz);

  /// Switches the tone off.
  void NoSound() { tone_hz_.reset(); }

  /// Rings the bell without changing the tone state.
  void Beep();

  /// The frequency sounding now, or nullopt when silent.
  std::optional<std::uint16_t> ToneHz() const { return tone_hz_; }

 private:
  Beeper* beeper_;
  std::optional<std::uint16_t> tone_hz_;
};

}  // namespace kelvane::pc
