#pragma once
// A scanner run with a caller on the line whose terminal the test plays.

#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scanner/scanner_fixture.h"
#include "tests/support/wait_for.h"

namespace kelvane::test {

constexpr std::uint16_t kCom1 = 0x3F8;

/// A run with a caller on COM1 whose terminal the test plays.
class RemoteHarness {
 public:
  RemoteHarness() { f.AttachCaller(); }

  /// The started run, with the line and the clock's delays seen from now on.
  scanner::RunContext& RemoteRun() {
    scanner::RunContext& run = f.StartedRun({"2400", "1", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"});
    // Start-up's refreshes have already talked to the line; start each test from silence.
    WaitForSent(f.line.Sent().size());
    sent_before_ = f.line.Sent().size();
    f.clock.ClearDelays();
    return run;
  }

  /// Feeds bytes as the caller's terminal and waits until they all sit in the receive ring.
  void CallerTypes(const std::string& bytes) {
    f.line.Feed(bytes);
    ASSERT_TRUE(
        WaitFor([&] { return f.line.Unread() == 0 && (f.bus.inportb(kCom1 + 5) & 0x01) == 0; }));
  }

  bool WaitForSent(std::size_t size) {
    return WaitFor([&] { return f.line.Sent().size() >= size; });
  }

  /// What went out on the line since RemoteRun, once `expected_size` bytes have arrived.
  std::string SentSince(std::size_t expected_size) {
    WaitForSent(sent_before_ + expected_size);
    return f.line.Sent().substr(sent_before_);
  }

  test::ScannerFixture f;
  std::size_t sent_before_ = 0;
};

}  // namespace kelvane::test
