/*
 * Computes time limits by integer arithmetic alone, with the default standing in for text it does
 * not accept.
 */
#include "platform/dos/time_limit.h"

#include <algorithm>
#include <cstdint>

namespace kelvane::dos {

std::chrono::seconds TimeLimitFromSetting(std::optional<std::string_view> text) {
  constexpr std::size_t kMaxDigits = 9;
  if (!text || text->empty() || text->size() > kMaxDigits) return kDefaultTimeLimit;
  std::int64_t seconds = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return kDefaultTimeLimit;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds == 0 ? kDefaultTimeLimit : std::chrono::seconds(seconds);
}

std::chrono::milliseconds InnerTimeLimit(std::chrono::milliseconds outer) {
  constexpr std::chrono::milliseconds kMaxKeptBack{10'000};
  // An outer limit of 20 s keeps back 5 s and leaves 15 s; from 40 s upwards the full 10 s is kept
  // back.
  const std::chrono::milliseconds kept_back = std::min(outer / 4, kMaxKeptBack);
  return outer - kept_back;
}

}  // namespace kelvane::dos
