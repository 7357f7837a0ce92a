/*
 * Keeps a date, a millisecond counter and a list of requested delays behind one mutex. Delay
 * changes both the list and the counter, whereas Advance moves only the counter, so the total of
 * the delays can be less than the time passed.
 */
#include "tests/support/fake_clock.h"

#include <numeric>

namespace kelvane::test {

FakeClock::FakeClock(dos::DosDate today, std::uint64_t now_ms) : today_(today), now_ms_(now_ms) {}

void FakeClock::Delay(std::uint32_t delay_ms) {
  std::lock_guard lock(mutex_);
  delays_.push_back(delay_ms);
  now_ms_ += delay_ms;
}

dos::DosDate FakeClock::Today() const {
  std::lock_guard lock(mutex_);
  return today_;
}

std::uint64_t FakeClock::NowMs() const {
  std::lock_guard lock(mutex_);
  return now_ms_;
}

void FakeClock::SetToday(dos::DosDate today) {
  std::lock_guard lock(mutex_);
  today_ = today;
}

void FakeClock::Advance(std::uint64_t ms) {
  std::lock_guard lock(mutex_);
  now_ms_ += ms;
}

std::vector<std::uint32_t> FakeClock::Delays() const {
  std::lock_guard lock(mutex_);
  return delays_;
}

std::uint64_t FakeClock::TotalDelayMs() const {
  std::lock_guard lock(mutex_);
  // The 64-bit start value makes the sum run in 64 bits, beyond the range of a single delay.
  return std::accumulate(delays_.begin(), delays_.end(), std::uint64_t{0});
}

void FakeClock::ClearDelays() {
  std::lock_guard lock(mutex_);
  delays_.clear();
}

}  // namespace kelvane::test
