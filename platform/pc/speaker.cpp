/*
 * Rings the bell only when silence turns into a tone; changing the pitch mid-tone stays quiet.
 */
#include "platform/pc/speaker.h"

namespace kelvane::pc {

void Speaker::Sound(std::uint16_t hz) {
  if (hz == 0) {
    NoSound();
    return;
  }
  const bool was_silent = !tone_hz_.has_value();
  tone_hz_ = hz;
  if (was_silent) Beep();
}

void Speaker::Beep() {
  if (beeper_ != nullptr) beeper_->Beep();
}

}  // namespace kelvane::pc
