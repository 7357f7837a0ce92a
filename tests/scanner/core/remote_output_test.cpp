// What the caller receives: paced lines, the port field, the modem left busy.

#include "scanner/core/remote_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "scanner/core/remote_texts.h"
#include "tests/support/scanner/remote_harness.h"

namespace kelvane::scanner {
namespace {

using test::RemoteHarness;
using test::WaitFor;

// Checks what goes out to a remote caller and what the port field on row 14 shows, with a harness
// that records the bytes sent and the delays asked for. The remote tests start a run, change the
// line or call an output routine, then compare bytes and delays with exact values. A dropped
// carrier is waited for first, because the port may report it later than the line changes.
class RemoteOutputTest : public ::testing::Test, public RemoteHarness {};

TEST_F(RemoteOutputTest, LinesAndTextsArePacedOnlyWhenLongerThanTwo) {
  RunContext& run = RemoteRun();
  RemoteLine(run, "AB");
  EXPECT_TRUE(f.clock.Delays().empty());
  RemoteLine(run, "ABC");
  EXPECT_EQ(f.clock.Delays(), std::vector<std::uint32_t>{150});
  RemoteText(run, "X");
  RemoteText(run, "XYZ");
  EXPECT_EQ(f.clock.Delays(), (std::vector<std::uint32_t>{150, 150}));
  // The length that decides on pacing leaves out the line end: "AB" goes out as four bytes without
  // a delay. The 13 bytes are 4 + 5 + 1 + 3.
  EXPECT_EQ(SentSince(13), "AB\r\nABC\r\nXXYZ");
}

TEST_F(RemoteOutputTest, NothingIsSentWithoutCarrierOrInLocalMode) {
  RunContext& run = RemoteRun();
  f.line.SetCarrier(false);
  ASSERT_TRUE(WaitFor([&] { return !run.port.CarrierDetect(); }));
  RemoteLine(run, "lost");
  RemoteText(run, "lost");
  SendTextFile(run, "NOVIRI");
  EXPECT_EQ(f.line.Sent().size(), sent_before_);
  EXPECT_TRUE(f.clock.Delays().empty());
}

TEST_F(RemoteOutputTest, FirstCarrierLossSendsTheModemCommandOnce) {
  RunContext& run = RemoteRun();
  ShowPortStatus(run);
  EXPECT_EQ(f.ScreenText(14, 59, 66), "[>COM1<]");
  EXPECT_EQ(f.screen.Cell(59, 14).attr, 0x3F);

  f.line.SetCarrier(false);
  ASSERT_TRUE(WaitFor([&] { return !run.port.CarrierDetect(); }));
  ShowPortStatus(run);
  EXPECT_EQ(f.ScreenText(14, 59, 74), "[>Carrier Lost<]");
  EXPECT_EQ(f.screen.Cell(59, 14).attr, 0xB4);  // blinking red on cyan
  EXPECT_EQ(SentSince(8), "\rATM0H1\r");
  EXPECT_EQ(f.clock.Delays(), (std::vector<std::uint32_t>{1000, 500, 500}));
  // The loss is already on record, so this call must add neither delay nor bytes. The sleep gives
  // a repeated command time to reach the line before the count is read.
  ShowPortStatus(run);
  EXPECT_EQ(f.clock.Delays().size(), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.line.Sent().size(), sent_before_ + 8);
}

TEST_F(RemoteOutputTest, ACallerOnASocketNeverGetsTheModemCommandsAsText) {
  f.modem_ports.clear();
  RunContext& run = RemoteRun();
  f.line.SetCarrier(false);
  ASSERT_TRUE(WaitFor([&] { return !run.port.CarrierDetect(); }));
  ShowPortStatus(run);
  EXPECT_EQ(f.ScreenText(14, 59, 74), "[>Carrier Lost<]");
  SendModemBusy(run, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.line.Sent().size(), sent_before_);
}

TEST(LocalPortStatusTest, LocalModeShowsItself) {
  test::ScannerFixture f;
  RunContext& run = f.StartedRun();
  ShowPortStatus(run);
  EXPECT_EQ(f.ScreenText(14, 59, 72), "[>Local Mode<]");
  EXPECT_EQ(f.screen.Cell(59, 14).attr, 0x31);
}

TEST(NumberTextTest, Decimal) {
  EXPECT_EQ(NumberText(0), "0");
  EXPECT_EQ(NumberText(-5), "-5");
  EXPECT_EQ(NumberText(2147483647), "2147483647");
  // Written as a subtraction because 2147483648 does not fit an int, so its negated literal would
  // have a wider type.
  EXPECT_EQ(NumberText(-2147483647 - 1), "-2147483648");
}

}  // namespace
}  // namespace kelvane::scanner
