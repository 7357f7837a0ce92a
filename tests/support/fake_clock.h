#pragma once
// A clock for tests: delays are recorded and pass at once, the date is whatever the test sets.

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/dos/clock.h"

namespace kelvane::test {

/// Records every delay asked for and advances its own time by it without sleeping. Safe to
/// use from several threads.
class FakeClock final : public dos::Clock {
 public:
  /// Starts at `now_ms` on `today` (by default Wednesday 15 June 1994).
  explicit FakeClock(dos::DosDate today = dos::MakeDosDate(1994, 6, 15), std::uint64_t now_ms = 0);

  /// Records `delay_ms` and advances NowMs by it; returns at once.
  void Delay(std::uint32_t delay_ms) override;
  /// The date last set.
  dos::DosDate Today() const override;
  /// The start time plus every delay and every Advance so far.
  std::uint64_t NowMs() const override;

  /// Changes the date that Today returns.
  void SetToday(dos::DosDate today);
  /// Lets time pass without a delay being asked for (work that took time).
  void Advance(std::uint64_t ms);

  /// Every delay asked for so far, in order.
  std::vector<std::uint32_t> Delays() const;
  /// The sum of all delays asked for so far.
  std::uint64_t TotalDelayMs() const;
  /// Forgets the recorded delays (time stays where it is).
  void ClearDelays();

 private:
  mutable std::mutex mutex_;
  dos::DosDate today_;
  std::uint64_t now_ms_;
  std::vector<std::uint32_t> delays_;
};

}  // namespace kelvane::test
