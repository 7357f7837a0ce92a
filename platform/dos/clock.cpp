#include "platform/dos/clock.h"

#include <chrono>
#include <thread>

namespace kelvane::dos {

DosDate MakeDosDate(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
  const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month},
                                        std::chrono::day{day}};
  // sys_days counts an impossible date (Feb 30) as the day it overflows into.
  const std::chrono::weekday weekday{std::chrono::sys_days{ymd}};
  return DosDate{year, month, day, static_cast<std::uint8_t>(weekday.c_encoding())};
}

void SystemClock::Delay(std::uint32_t delay_ms) {
  // sleep_for resumes after a signal until the whole time has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds{delay_ms});
}

std::uint64_t SystemClock::NowMs() const {
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

}  // namespace kelvane::dos
