#include <time.h>

#include "platform/dos/clock.h"

namespace kelvane::dos {

DosDate SystemClock::Today() const {
  const time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return DosDate{};
  return DosDate{
      static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint8_t>(local.tm_mon + 1),
      static_cast<std::uint8_t>(local.tm_mday), static_cast<std::uint8_t>(local.tm_wday)};
}

}  // namespace kelvane::dos
