// What the caller receives: paced lines, the ANSI probe, text files, the port field.

#include "scanner/remote/remote_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "scanner/core/status_screen.h"
#include "tests/support/scanner/scanner_fixture.h"
#include "tests/support/wait_for.h"

namespace kelvane::scanner {
namespace {

using test::WaitFor;

constexpr std::uint16_t kCom1 = 0x3F8;

// A run with a caller on COM1 whose terminal the test plays.
class RemoteHarness {
 public:
  RemoteHarness() { f.AttachCaller(); }

  RunContext& RemoteRun() {
    RunContext& run = f.StartedRun({"2400", "1", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"});
    // Start-up's refreshes have already talked to the line; start each test from silence.
    WaitForSent(f.line.Sent().size());
    sent_before_ = f.line.Sent().size();
    f.clock.ClearDelays();
    return run;
  }

  // Feeds bytes as the caller's terminal and waits until they all sit in the receive ring.
  void CallerTypes(const std::string& bytes) {
    f.line.Feed(bytes);
    ASSERT_TRUE(
        WaitFor([&] { return f.line.Unread() == 0 && (f.bus.inportb(kCom1 + 5) & 0x01) == 0; }));
  }

  bool WaitForSent(std::size_t size) {
    return WaitFor([&] { return f.line.Sent().size() >= size; });
  }

  // What went out on the line since RemoteRun, once `expected_size` bytes have arrived.
  std::string SentSince(std::size_t expected_size) {
    WaitForSent(sent_before_ + expected_size);
    return f.line.Sent().substr(sent_before_);
  }

  test::ScannerFixture f;
  std::size_t sent_before_ = 0;
};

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

TEST(AnsiQueryTest, WantsACursorPositionReportAsTheLastByte) {
  struct Case {
    std::string reply;
    bool ansi;
  } cases[] = {{"\x1b[12;40R", true},
               {"", false},
               {"\x1b[6n\r", false},  // an echo of the request
               {"\x1b[12;40Rx", false}};
  for (const Case& c : cases) {
    RemoteHarness h;
    RunContext& run = h.RemoteRun();
    if (!c.reply.empty()) h.CallerTypes(c.reply);
    EXPECT_EQ(AnsiQuery(run), c.ansi) << "reply '" << c.reply << "'";
    EXPECT_EQ(h.SentSince(5), "\x1b[6n\r");
    EXPECT_EQ(h.f.clock.Delays(), std::vector<std::uint32_t>{1000});
  }
}

TEST_F(RemoteOutputTest, DetectRemoteAnsiFillsOrEmptiesTheTable) {
  RunContext& run = RemoteRun();
  CallerTypes("\x1b[1;1R");
  DetectRemoteAnsi(run);
  EXPECT_EQ(run.Ansi(1), "\x1b[31m");
  EXPECT_EQ(run.Ansi(18), "\x1b[8m");
  EXPECT_EQ(SentSince(5 + 25), "\x1b[6n\r\x1b[31mRemote Ansi Detected");
  EXPECT_EQ(f.ScreenText(21, 4, 23), "Remote Ansi Detected");

  DetectRemoteAnsi(run);  // the terminal stays silent this time
  EXPECT_EQ(run.Ansi(1), "");
  EXPECT_EQ(f.ScreenText(21, 4, 31), "Remote does not support ANSI");
}

TEST_F(RemoteOutputTest, TextFilesFollowTheCallersTerminalAndStopAtCtrlZ) {
  RunContext& run = RemoteRun();
  f.drive.WriteFile("KELVANE/NOVIRI.MSG",
                    "plain\r\n\x1a"
                    "after");
  // An ANSI caller gets the .CLR file only; there is none, so nothing is sent.
  CallerTypes("\x1b[1;1R");
  SendTextFile(run, "NOVIRI");
  EXPECT_EQ(SentSince(5), "\x1b[6n\r");

  SendTextFile(run, "NOVIRI");  // no answer now: the .MSG file
  EXPECT_EQ(SentSince(10 + 7 + 4), "\x1b[6n\r\x1b[6n\rplain\r\n\r\n\r\n");
  EXPECT_EQ(f.ScreenText(21, 4, 48), "Sending C:\\KELVANE\\NOVIRI.MSG, Please Wait...");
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
  ShowPortStatus(run);
  EXPECT_EQ(f.clock.Delays().size(), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(f.line.Sent().size(), sent_before_ + 8);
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
  EXPECT_EQ(NumberText(-2147483647 - 1), "-2147483648");
}

}  // namespace
}  // namespace kelvane::scanner
