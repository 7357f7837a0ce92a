/*
 * Checks that a date's weekday is derived from its year, month and day, and that a delay moves
 * both the real and the fake clock on. The real clock is held to ranges and lower bounds, the fake
 * one to exact sums. In the fake, the log of requested delays and the current time are separate
 * state, so one can change without the other.
 */
#include "platform/dos/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/support/fake_clock.h"

namespace kelvane::dos {
namespace {

TEST(MakeDosDateTest, FillsInTheWeekday) {
  struct Case {
    std::uint16_t year;
    std::uint8_t month, day, weekday;
  };
  const Case cases[] = {
      {1980, 1, 1, 2},    // DOS's first date, a Tuesday
      {1994, 6, 15, 3},   // Wednesday
      {2000, 2, 29, 2},   // leap day, Tuesday
      {2026, 12, 20, 0},  // Sunday
      {2107, 12, 31, 6},  // DOS's last date, a Saturday
  };
  for (const Case& c : cases) {
    const DosDate date = MakeDosDate(c.year, c.month, c.day);
    EXPECT_EQ(date, (DosDate{c.year, c.month, c.day, c.weekday}))
        << c.year << "-" << int{c.month} << "-" << int{c.day};
  }
}

TEST(SystemClockTest, TodayIsAPlausibleDateWithAMatchingWeekday) {
  SystemClock clock;
  const DosDate today = clock.Today();
  EXPECT_GE(today.year, 2024);
  EXPECT_LE(today.year, 2107);
  // Rebuilding the date from its own parts leaves only the weekday able to differ.
  EXPECT_EQ(today, MakeDosDate(today.year, today.month, today.day));
}

TEST(SystemClockTest, DelayWaitsAndNowMsFollows) {
  SystemClock clock;
  const std::uint64_t before_ms = clock.NowMs();
  const auto before = std::chrono::steady_clock::now();
  clock.Delay(30);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds{30});
  // A busy host may resume the thread late, so an upper bound would fail at random.
  EXPECT_GE(clock.NowMs() - before_ms, 30u);
}

TEST(FakeClockTest, RecordsDelaysAndAdvancesWithoutSleeping) {
  test::FakeClock clock(MakeDosDate(1994, 6, 15), 1000);
  clock.Delay(150);
  clock.Delay(0);
  clock.Advance(50);                  // time passing is not a delay asked for
  clock.Delay(24u * 60 * 60 * 1000);  // a day: this test would time out if it slept
  EXPECT_EQ(clock.Delays(), (std::vector<std::uint32_t>{150, 0, 86'400'000}));
  EXPECT_EQ(clock.TotalDelayMs(), 86'400'150u);
  // The start value and the 50 count here but not in TotalDelayMs: 86,401,200 against 86,400,150.
  EXPECT_EQ(clock.NowMs(), 1000u + 150 + 50 + 86'400'000);

  clock.ClearDelays();
  EXPECT_TRUE(clock.Delays().empty());
  EXPECT_EQ(clock.NowMs(), 1000u + 150 + 50 + 86'400'000);

  EXPECT_EQ(clock.Today(), MakeDosDate(1994, 6, 15));
  clock.SetToday(MakeDosDate(1999, 12, 31));
  EXPECT_EQ(clock.Today(), (DosDate{1999, 12, 31, 5}));
}

TEST(FakeClockTest, DelaysFromSeveralThreadsAreAllCounted) {
  test::FakeClock clock;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&clock] {
      for (int i = 0; i < 1000; ++i) clock.Delay(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads make 1000 calls each, and an unguarded update would lose some. Joining first
  // ensures that the log is complete when read.
  EXPECT_EQ(clock.Delays().size(), 4000u);
  EXPECT_EQ(clock.NowMs(), 4000u);
}

}  // namespace
}  // namespace kelvane::dos
