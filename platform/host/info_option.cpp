/*
 * Recognises a lone information option and prints its text, leaving other command lines
 * unanswered.
 */
#include "platform/host/info_option.h"

#include <cstdio>
#include <string_view>

namespace kelvane::host {

std::optional<int> AnswerInfoOption(int argc, const char* const* argv, std::string_view usage,
                                    std::string_view version) {
  if (argc != 2) return std::nullopt;
  const std::string_view option = argv[1];
  std::string_view text;
  if (option == "--help") {
    text = usage;
  } else if (option == "--version") {
    text = version;
  } else {
    return std::nullopt;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // fwrite may only fill the buffer, so a full disk may not show until the flush.
  return written && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace kelvane::host
