/*
 * Turns key words into single characters or an edited, echoed line; both paths fetch keys through
 * ReadKeyWord, which can log the screen before it waits. ReadKey and KeyPressed share the held
 * scan code.
 */
#include "platform/pc/console_input.h"

namespace kelvane::pc {

std::uint16_t ConsoleInput::ReadKeyWord() {
  if (wait_frames_ == InputWaitFrames::kOn) screen_.LogCurrentFrame();
  return keyboard_.ReadKey();
}

std::uint8_t ConsoleInput::ReadKey() {
  if (pending_scan_code_) {
    const std::uint8_t scan = *pending_scan_code_;
    pending_scan_code_.reset();
    return scan;
  }
  const std::uint16_t key = ReadKeyWord();
  const auto ch = static_cast<std::uint8_t>(key & 0xFF);
  // Key word 4800h gives 0 now and 48h on the next call.
  if (ch == 0) pending_scan_code_ = static_cast<std::uint8_t>(key >> 8);
  return ch;
}

bool ConsoleInput::KeyPressed() {
  return pending_scan_code_.has_value() || keyboard_.KeyPressed();
}

std::string ConsoleInput::ReadLine(std::size_t max_length) {
  std::string line;
  // A half-read extended key belongs to nobody once a line is asked for.
  pending_scan_code_.reset();
  for (;;) {
    const std::uint16_t key = ReadKeyWord();
    if (keyboard_.InputEnded()) return line;
    const auto ch = static_cast<std::uint8_t>(key & 0xFF);
    if (key == kKeyEnter || ch == '\r') {
      screen_.Write("\r\n");
      return line;
    }
    if (ch == '\b') {
      if (!line.empty()) {
        line.pop_back();
        // Step back, blank the cell, step back again: a backspace alone only moves the cursor.
        screen_.Write("\b \b");
      }
      continue;
    }
    if (ch == 0x1B) {
      for (; !line.empty(); line.pop_back()) screen_.Write("\b \b");
      continue;
    }
    // Extended keys end here too, their character byte being 0.
    if (ch < 0x20) continue;
    // Enter, Backspace and Esc are handled above, so they still work on a full line.
    if (line.size() >= max_length) {
      screen_.Write("\a");
      continue;
    }
    line.push_back(static_cast<char>(ch));
    screen_.Write(std::string(1, static_cast<char>(ch)));
  }
}

}  // namespace kelvane::pc
