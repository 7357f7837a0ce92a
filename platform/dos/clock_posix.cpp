#include <sys/prctl.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "platform/dos/clock.h"

namespace kelvane::dos {

void SystemClock::Delay(std::uint32_t delay_ms) {
  // The kernel may let a sleep run up to 50 us long by default, to group wake-ups; a wait the
  // program asks for is meant to the millisecond. Asked once: the setting lasts.
  static const bool exact = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)exact;
  // sleep_for resumes after a signal until the whole time has passed.
  std::this_thread::sleep_for(std::chrono::milliseconds{delay_ms});
}

DosDate SystemClock::Today() const {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return DosDate{};
  return DosDate{
      static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint8_t>(local.tm_mon + 1),
      static_cast<std::uint8_t>(local.tm_mday), static_cast<std::uint8_t>(local.tm_wday)};
}

DosTime SystemClock::TimeOfDay() const {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return DosTime{};
  return DosTime{static_cast<std::uint8_t>(local.tm_hour), static_cast<std::uint8_t>(local.tm_min),
                 static_cast<std::uint8_t>(local.tm_sec)};
}

}  // namespace kelvane::dos
