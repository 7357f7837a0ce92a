/*
 * Passes on key words from a source; once that runs dry, ReadKey answers Esc on request.
 */
#include "platform/pc/keyboard.h"

namespace kelvane::pc {

std::optional<std::uint16_t> KeyQueue::NextKey() {
  if (keys_.empty()) return std::nullopt;
  const std::uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

std::uint16_t Keyboard::ReadKey() {
  if (const auto key = source_.NextKey()) return *key;
  // Set before the handler runs, so the handler already sees InputEnded() as true.
  input_ended_ = true;
  if (on_end_of_input_) on_end_of_input_();
  return kKeyEsc;
}

}  // namespace kelvane::pc
