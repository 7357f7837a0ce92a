/*
 * Checks how a run is closed: its last log lines, the cleaning up of work directories, the listing
 * of a failed run, the exit code, the reboot after a virus, and the holding of an upload that was
 * not verified. EndOfRun finishes by throwing ProcessEnd, which End catches so that a test can
 * look at the code and the reboot flag. Since the screen is cleared on the way out, a recorder
 * attached after the start keeps what the activity line showed. Flags such as RunOk and
 * VirusFound, or a call to FailUnverified, must come before End, as they choose the path taken.
 */
#include "scanner/core/end_of_run.h"
#include "scanner/core/work_dirs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/tag_records.h"
#include "platform/dos/clock.h"
#include "scanner/core/process_end.h"
#include "scanner/driver/run_driver.h"
#include "scanner/remote/serial_driver.h"
#include "tests/support/scanner/scanner_fixture.h"

namespace kelvane::scanner {
namespace {

using test::ScannerFixture;

// The line that closes a run's log block. The colour digits stand in literals of their own so that
// \x03 does not swallow them as hex digits.
const std::string kRule =
    "\x03"
    "5" +
    std::string(77, '-') +
    "\x03"
    "1\r\n";

// Keeps every text the activity line showed, and the bells, since the end clears the screen.
class ActivityRecorder final : public pc::ScreenSink {
 public:
  // Reads the whole activity line at each change, whatever part of the screen changed, so the two
  // positions are not needed.
  void ScreenChanged(const pc::ScreenImage& image, int, int) override {
    std::string row;
    // A cell is two bytes with the character first. Row 21, column 4 is cell 20 * 80 + 3 = 1603,
    // at byte 3206.
    for (int col = 4; col <= 79; ++col) row += static_cast<char>(image[(20 * 80 + col - 1) * 2]);
    // On a blank row the search gives npos, and npos + 1 is 0, so the whole row is erased.
    row.erase(row.find_last_not_of(' ') + 1);
    // The sink is called for other changes too, so a text equal to the last one is not stored
    // again.
    if (texts.empty() || texts.back() != row) texts.push_back(row);
  }
  void CursorShapeChanged(pc::CursorShape) override {}
  void Beep() override { ++beeps; }

  // Matches part of a text. Leading blanks were kept and count, but trailing ones were cut and
  // cannot be asked for.
  bool Showed(const std::string& text) const {
    for (const std::string& t : texts) {
      if (t.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<std::string> texts;
  int beeps = 0;
};

class EndOfRunTest : public ::testing::Test {
 protected:
  // The record starts at 99 blocks, while the 1000-byte upload makes 7. ListedBlocks therefore
  // tells whether the end updated the listing.
  EndOfRunTest() { f.tree.dir_entries = {{"NOTES   .TXT", "Notes", 99}}; }
  // The recorder is declared after the fixture and destroyed before it, so the screen must let go
  // of it first.
  ~EndOfRunTest() override { f.screen.SetSink(nullptr); }

  RunContext& Started(const std::vector<std::string>& params = {"0", "0", "1", "C:\\UP\\",
                                                                "NOTES.TXT", "DIR1"}) {
    RunContext& run = f.StartedRun(params);
    f.tree.WriteFile("UP/NOTES.TXT", std::string(1000, 'n'));
    // Attached after the start, so texts and bells of the start-up are not recorded.
    f.screen.SetSink(&activity);
    return run;
  }

  ProcessEnd End(RunContext& run) {
    try {
      EndOfRun(run);
    } catch (const ProcessEnd& end) {
      return end;
    }
    // A failure that does not return, since FAIL cannot be used in a function with a result. The
    // -1 then matches no code a test expects.
    ADD_FAILURE() << "EndOfRun returned";
    return ProcessEnd{-1};
  }

  std::uint16_t ListedBlocks() const {
    const std::string bytes = f.File("UP/DIR1").substr(kDirRecordSize, kDirRecordSize);
    return DecodeDirRecord(
               std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        .SizeBlocks;
  }

  bool EndsWith(const std::string& text, const std::string& tail) {
    // The length is compared first, because the unsigned subtraction would wrap for a shorter text
    // and compare would throw.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }

  ScannerFixture f;
  ActivityRecorder activity;
};

// Both directories made through CreateWorkDir go, even the one with a file left in it. UP/OTHER
// was made behind the run's back and stays.
TEST_F(EndOfRunTest, ACleanRunClosesTheLogBlockAndEndsWithTheLogsCloseResult) {
  RunContext& run = Started();
  // The run's own work directories go; one it does not hold is never touched.
  CreateWorkDir(run, "C:\\UP\\$VSCAN$");
  f.drive.WriteFile("UP/$VSCAN$/LEFT.TXT", "x");
  CreateWorkDir(run, "C:\\UP\\$CVT$");
  f.drive.WriteFile("UP/OTHER/KEEP.TXT", "not ours");
  run.cfg.ConvertWorkDir = "C:\\UP\\$CVT$";
  run.dos.ChangeDirectory("C:\\UP");
  run.ScanExitCode = 7;  // left by some stage; the log lines overwrite it

  const ProcessEnd end = End(run);

  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(end.reboot);
  EXPECT_TRUE(EndsWith(f.Log(),
                       "\x03"
                       "2  Kelvane ran completely without errors...\r\n" +
                           kRule))
      << f.Log();
  EXPECT_TRUE(activity.Showed("        All Done... Thank You for using... Kelvane v6.90"));
  EXPECT_TRUE(activity.Showed("KelvnExitCode=0"));
  EXPECT_FALSE(f.drive.Exists("UP/$VSCAN$"));
  EXPECT_FALSE(f.drive.Exists("UP/$CVT$"));
  EXPECT_EQ(f.File("UP/OTHER/KEEP.TXT"), "not ours");
  // An update at the end would have put 7 here, from the file's 1000 bytes.
  EXPECT_EQ(ListedBlocks(), 99) << "a run that went well was listed by the pipeline already";
  EXPECT_EQ(run.dos.CurrentDirectory(), "C:\\KELVANE");
  EXPECT_EQ(f.screen.GetCursorShape(), (pc::CursorShape{6, 7}));
  EXPECT_EQ(f.ScreenText(1), std::string(80, ' '));
  EXPECT_EQ(f.screen.Cell(1, 1).attr, 0x0F);
}

// The exit code does not tell that the run failed: the closing log lines replace it with their own
// result, 0. The listing and the log do.
TEST_F(EndOfRunTest, AFailedRunIsStillListedAndSaysItAborted) {
  RunContext& run = Started();
  run.RunOk = false;

  const ProcessEnd end = End(run);

  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(ListedBlocks(), 7);
  EXPECT_TRUE(activity.Showed("C:\\UP\\DIR1 Updated..."));
  EXPECT_TRUE(EndsWith(f.Log(),
                       "\x03"
                       "7  Kelvane encountered an error and aborted...\r\n" +
                           kRule))
      << f.Log();
}

TEST_F(EndOfRunTest, WithoutAWritableLogTheLastStoredCodeIsTheExitCode) {
  RunContext& run = Started();
  run.RunOk = false;
  std::filesystem::remove(f.tree.HostPath("UP/DIR1"));  // the update stores 256
  // The directory does not exist, so no log close overwrites the 256 that the failed update
  // stored.
  run.cfg.LogFile = "C:\\NOWHERE\\SYSOP.LOG";

  EXPECT_EQ(End(run).code, 256);
  EXPECT_TRUE(activity.Showed("KelvnExitCode=256"));
}

TEST_F(EndOfRunTest, AVirusInALocalRunLogsTheRebootThenRunsTheRebootCommand) {
  struct Row {
    std::uint8_t beep_char;
    int bells;
    const char* shown;
  };
  // The configured character comes out three times before the message: as three bells for 7, and
  // as three leading blanks for a space.
  const Row rows[] = {{7, 3, "Rebooting System after VIRUS found..."},
                      {' ', 0, "   Rebooting System after VIRUS found..."}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    ScannerFixture& fx = f;
    RunContext& run = Started();
    run.cfg.BeepChar = row.beep_char;
    run.RunOk = false;
    run.VirusFound = true;
    // The recorder is shared by both rows, so the count has to start again.
    activity.beeps = 0;
    const std::string copy = fx.drive.HostPath("LOG-AT-REBOOT");
    // Copies the log at the moment of the reboot. If the copy equals the final log, the closing
    // lines were written before the command ran. The command's own exit 3 must not replace code
    // 24.
    fx.env.Set("KELVANE_REBOOT_COMMAND",
               "cp '" + fx.tree.HostPath("BBS/GFILES/SYSOP.LOG") + "' '" + copy + "'; exit 3");
    fx.clock.ClearDelays();

    const ProcessEnd end = End(run);

    EXPECT_EQ(end.code, 24);
    EXPECT_TRUE(end.reboot);
    EXPECT_EQ(activity.beeps, row.bells);
    EXPECT_TRUE(activity.Showed(row.shown));
    const std::string log = fx.Log();
    EXPECT_TRUE(EndsWith(log,
                         "\x03"
                         "7  System Rebooted after \x03"
                         "8VIRUS FOUND\r\n" +
                             kRule))
        << log;
    // The reboot line stands in place of the usual line about an aborted run.
    EXPECT_EQ(log.find("Kelvane encountered"), std::string::npos);
    EXPECT_EQ(fx.File("LOG-AT-REBOOT"), log) << "the command ran before the log was closed";
    EXPECT_EQ(ListedBlocks(), 7);
    EXPECT_EQ(fx.clock.Delays(), (std::vector<std::uint32_t>{100, 1000, 500}));
    // Otherwise the next row could pass on the copy left by this one.
    std::filesystem::remove(copy);
  }
}

TEST_F(EndOfRunTest, AVirusInARemoteRunSaysGoodbyeDropsTheLineAndTakesTheModemOffHook) {
  // This port waits for room in its transmit ring on real time: on the fake clock its wait
  // limit would pass before the interrupt thread had drained a single byte.
  dos::SystemClock port_clock;
  SerialDriver port(f.bus, port_clock);
  PortExitHook port_owner(port);
  f.AttachCaller();
  f.WriteTree();
  f.tree.WriteFile("UP/NOTES.TXT", std::string(1000, 'n'));
  // COM1 stands for a serial port with its modem.
  RunContext run(
      RunServices{f.drive.Dos(), f.screen, f.clock, f.env, f.multitasker, port, {}, f.modem_ports});
  // The run is built by hand to get the real port, so the start directory and StartUp, which
  // Started otherwise sees to, are done here.
  run.StartDir = f.drive.Dos().CurrentDirectory();
  StartUp(run, {"2400", "1", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"});
  run.cfg.BoardName = "The Board";
  // Readable markers in place of escape sequences show in the sent bytes which colour was used
  // where.
  run.AnsiSeq[7] = "<white>";
  run.AnsiSeq[1] = "<red>";
  run.RunOk = false;
  run.VirusFound = true;

  const ProcessEnd end = End(run);
  EXPECT_EQ(end.code, 24);
  EXPECT_TRUE(end.reboot);

  // After the goodbye comes a bare CR and then the modem command, in which H1 takes a Hayes modem
  // off hook.
  const std::string expected =
      "\x07\x07\x07\x07<white>The Board's system will now reboot...<red> Bye!\r\n\rATM0H1\r";
  // The interrupt thread empties the transmit ring on its own time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Ends as soon as the text has been sent, or after five seconds of real time. The check below
  // then reports what did arrive.
  while (f.line.Sent().find(expected) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(f.line.Sent().find(expected), std::string::npos) << f.line.Sent();
  EXPECT_EQ(f.line.Dtr(), pc::DtrState::Off);
  EXPECT_EQ(ListedBlocks(), 7);
}

// FailUnverified marks the run and writes the error file and the log at once, but the upload is
// moved only by EndOfRun. A scan already flagged as clean does not keep it in the file area.
TEST_F(EndOfRunTest, AnUnverifiedRunSaysWhyAbortsAndEndsWithItsOwnCode) {
  RunContext& run = Started();
  run.ScanFinishedClean = true;

  FailUnverified(run, "Virus scan: SCAN.EXE returned 2, which is no verdict");
  EXPECT_TRUE(run.Unverified);
  EXPECT_FALSE(run.RunOk);
  EXPECT_NE(f.ErrorFile().find("[Error=3]  [Not Verified] NOTES.TXT: Virus scan: SCAN.EXE "
                               "returned 2, which is no verdict\r\n"),
            std::string::npos)
      << f.ErrorFile();
  EXPECT_NE(f.Log().find("\x03"
                         "8  Virus scan: SCAN.EXE returned 2, which is no verdict\x03"
                         "3, \x03"
                         "2NOTES.TXT\x03"
                         "3 was not verified\r\n"),
            std::string::npos)
      << f.Log();

  // The closing log lines leave their close result (0); the run still ends with 3.
  const ProcessEnd end = End(run);
  EXPECT_EQ(end.code, kUnverifiedExitCode);
  EXPECT_TRUE(activity.Showed("KelvnExitCode=3"));
  EXPECT_TRUE(EndsWith(f.Log(),
                       "\x03"
                       "7  Kelvane encountered an error and aborted...\r\n" +
                           kRule))
      << f.Log();
  EXPECT_EQ(f.Log().find("ran completely without errors"), std::string::npos);
  // Out of the file area, with the note that says why.
  EXPECT_FALSE(f.drive.Exists("UP/NOTES.TXT"));
  EXPECT_EQ(f.File("KELVANE/HOLD/NOTES.TXT"), std::string(1000, 'n'));
  EXPECT_NE(f.File("KELVANE/HOLD/NOTES.TXT.KVH")
                .find("Reason: Virus scan: SCAN.EXE returned 2, which is no verdict\r\n"),
            std::string::npos);
  EXPECT_NE(f.Log().find("NOTES.TXT\x03"
                         "3 held in \x03"
                         "2C:\\KELVANE\\HOLD\\NOTES.TXT\r\n"),
            std::string::npos)
      << f.Log();
}

// Without holding the verdict is the same, code 3, but the upload stays where it is and the log
// names that directory.
TEST_F(EndOfRunTest, WithHoldingSwitchedOffAnUnverifiedUploadStaysAndTheLogSaysSo) {
  f.env.Set("KELVANE_HOLD_DIR", "");
  RunContext& run = Started();
  FailUnverified(run, "Virus scan: SCAN.EXE returned 2, which is no verdict");
  EXPECT_EQ(End(run).code, kUnverifiedExitCode);
  EXPECT_EQ(f.File("UP/NOTES.TXT"), std::string(1000, 'n'));
  EXPECT_FALSE(f.drive.Exists("KELVANE/HOLD"));
  EXPECT_NE(f.Log().find("NOTES.TXT\x03"
                         "3 stays in \x03"
                         "2C:\\UP\\\r\n"),
            std::string::npos)
      << f.Log();
}

// A held name needs both itself and its note to be free. NOTES.TXT is taken, NOTES.001 is free but
// its note is not, so the upload becomes NOTES.002, and its note keeps the uploaded name.
TEST_F(EndOfRunTest, AHeldNameIsNeverTakenTwiceNorIsAnotherHeldFilesNote) {
  // Another upload of this name waits already, and a file stands where a second note would go.
  f.drive.WriteFile("KELVANE/HOLD/NOTES.TXT", "an earlier upload");
  f.drive.WriteFile("KELVANE/HOLD/NOTES.TXT.KVH", "its note");
  f.drive.WriteFile("KELVANE/HOLD/NOTES.001.KVH", "a stray note");
  RunContext& run = Started();
  FailUnverified(run, "Virus scan: SCAN.EXE returned 2, which is no verdict");
  EXPECT_EQ(End(run).code, kUnverifiedExitCode);
  EXPECT_EQ(f.File("KELVANE/HOLD/NOTES.TXT"), "an earlier upload");
  EXPECT_EQ(f.File("KELVANE/HOLD/NOTES.TXT.KVH"), "its note");
  EXPECT_EQ(f.File("KELVANE/HOLD/NOTES.001.KVH"), "a stray note");
  EXPECT_EQ(f.File("KELVANE/HOLD/NOTES.002"), std::string(1000, 'n'));
  EXPECT_NE(f.File("KELVANE/HOLD/NOTES.002.KVH").find("Uploaded as: NOTES.TXT\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace kelvane::scanner
