/*
 * Checks that PlainDos answers a set-date call by the calendar, 0x00 for a possible date and 0xFF
 * for an impossible one.
 */
#include "platform/pc/multitasker.h"

#include <gtest/gtest.h>

namespace kelvane::pc {
namespace {

TEST(MultitaskerTest, PlainDosRejectsImpossibleDatesAndHasNoWindows) {
  struct Case {
    const char* name;
    // cx is the year; dx holds the month in its high byte and the day in its low byte, so 0x021D
    // is 29 February.
    std::uint16_t cx, dx;
    std::uint8_t al;
  };
  const Case cases[] = {
      {"DESQview probe 'DESQ'", 0x4445, 0x5351, 0xFF},
      {"ordinary date", 1992, 0x050A, 0x00},
      {"29 February of a leap year", 2000, 0x021D, 0x00},
      {"29 February otherwise", 1999, 0x021D, 0xFF},
      {"31 April", 1992, 0x041F, 0xFF},
      {"day 0", 1992, 0x0100, 0xFF},
      {"month 13", 1992, 0x0D01, 0xFF},
      {"before 1980", 1979, 0x0101, 0xFF},
      {"last year DOS knows", 2099, 0x0C1F, 0x00},
      {"after 2099", 2100, 0x0101, 0xFF},
  };
  PlainDos dos;
  for (const Case& c : cases) EXPECT_EQ(dos.SetDateCall(c.cx, c.dx), c.al) << c.name;
  EXPECT_EQ(dos.Int2F1600(), 0x00);
}

}  // namespace
}  // namespace kelvane::pc
