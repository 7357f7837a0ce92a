/*
 * Answers the set-date call by validating the date alone, without storing it.
 */
#include "platform/pc/multitasker.h"

namespace kelvane::pc {

std::uint8_t PlainDos::SetDateCall(std::uint16_t cx, std::uint16_t dx) {
  const unsigned year = cx;
  const unsigned month = dx >> 8;
  const unsigned day = dx & 0xFF;
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1) return 0xFF;
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // DX 021Dh is 29 February: accepted with CX 2000, refused with 2001, where the limit stays 28.
  const bool leap = year % 4 == 0;  // 2000 is a leap year; 1900 and 2100 are out of range
  const unsigned days_in_month = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days_in_month ? 0x00 : 0xFF;
}

}  // namespace kelvane::pc
