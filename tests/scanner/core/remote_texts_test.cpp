// The caller's terminal: the ANSI probe and the SysOp's text files.

#include "scanner/core/remote_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scanner/remote_harness.h"

namespace kelvane::scanner {
namespace {

using test::RemoteHarness;

class RemoteTextsTest : public ::testing::Test, public RemoteHarness {};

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

TEST_F(RemoteTextsTest, DetectRemoteAnsiFillsOrEmptiesTheTable) {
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

TEST_F(RemoteTextsTest, TextFilesFollowTheCallersTerminalAndStopAtCtrlZ) {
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

}  // namespace
}  // namespace kelvane::scanner
