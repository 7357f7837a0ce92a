#pragma once
// Time as the programs see it: the DOS date, a millisecond counter and delays, behind one
// interface so that tests can check a wait without waiting it.

#include <cstdint>

namespace kelvane::dos {

/// The system date as DOS function 2Ah returns it.
struct DosDate {
  std::uint16_t year = 1980;
  std::uint8_t month = 1;    ///< 1..12
  std::uint8_t day = 1;      ///< 1..31
  std::uint8_t weekday = 2;  ///< 0 = Sunday .. 6 = Saturday

  friend bool operator==(const DosDate&, const DosDate&) = default;
};

/// The time of day as DOS function 2Ch returns it (hundredths left out).
struct DosTime {
  std::uint8_t hour = 0;    ///< 0..23
  std::uint8_t minute = 0;  ///< 0..59
  std::uint8_t second = 0;  ///< 0..59

  friend bool operator==(const DosTime&, const DosTime&) = default;
};

/// The date `year`-`month`-`day` (month 1..12, day 1..31) with its weekday filled in
/// (Gregorian calendar). The date is taken as given; an impossible day (February 30th) gets
/// the weekday of the day it would be counted as.
DosDate MakeDosDate(std::uint16_t year, std::uint8_t month, std::uint8_t day);

/// Source of delays, the date and elapsed time. Implementations must be usable from more than
/// one thread (the serial interrupt thread may wait too).
class Clock {
 public:
  virtual ~Clock() = default;

  /// Waits `delay_ms` milliseconds (Turbo Pascal's Delay).
  virtual void Delay(std::uint32_t delay_ms) = 0;

  /// Today's local date.
  virtual DosDate Today() const = 0;

  /// Milliseconds since an arbitrary fixed point; never goes backwards. Only differences
  /// between two readings mean anything.
  virtual std::uint64_t NowMs() const = 0;

  /// The local time of day; midnight for a clock that keeps none.
  virtual DosTime TimeOfDay() const { return DosTime{}; }
};

/// The real clock: sleeps for delays, reads the host's local date and a monotonic counter.
class SystemClock final : public Clock {
 public:
  /// Sleeps at least `delay_ms` milliseconds, resuming after signals.
  void Delay(std::uint32_t delay_ms) override;
  /// The host's local date (time zone from the host's settings).
  DosDate Today() const override;
  /// Milliseconds of the host's monotonic clock.
  std::uint64_t NowMs() const override;
  /// The host's local time of day.
  DosTime TimeOfDay() const override;
};

}  // namespace kelvane::dos
