/*
 * Derives weekdays from std::chrono's calendar and reads elapsed time from its steady clock,
 * keeping no state between calls.
 */
#include "platform/dos/clock.h"

#include <chrono>

namespace kelvane::dos {

DosDate MakeDosDate(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
  const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month},
                                        std::chrono::day{day}};
  // sys_days counts an impossible date (Feb 30) as the day it overflows into.
  const std::chrono::weekday weekday{std::chrono::sys_days{ymd}};
  // The date stays as passed: 2023-02-30 keeps day 30 but gets March 2nd's weekday, 4 (Thursday).
  return DosDate{year, month, day, static_cast<std::uint8_t>(weekday.c_encoding())};
}

std::uint64_t SystemClock::NowMs() const {
  // Steady, so changing the system's date or time cannot make differences jump.
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

}  // namespace kelvane::dos
