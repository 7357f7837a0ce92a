#pragma once
// Waiting in tests for what another thread (the interrupt thread, a peer) brings about.

#include <chrono>
#include <functional>
#include <thread>

namespace kelvane::test {

/// Polls `cond` every millisecond until it holds; false when it still does not after a
/// generous 10 seconds. Tests assert on the result instead of sleeping a fixed time.
inline bool WaitFor(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kelvane::test
