// Start-up of the scanner: command line, configuration, TAG's files, log header, early exits.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/tag_records.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/process_end.h"
#include "scanner/core/screen_images.h"
#include "scanner/driver/run_driver.h"
#include "tests/support/scanner/scanner_fixture.h"

namespace kelvane::scanner {
namespace {

using Params = std::vector<std::string>;
// The six parameters are transfer speed, port, user number, upload directory, upload name and DIR
// file. Port 0 makes the run local, and user 1 is the Demo Caller.
const Params kLocalRun = {"0", "0", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"};

// GoogleTest builds a new object for each test, so `f` starts fresh every time. Tests that loop
// over cases make a fixture of their own per case instead, because files, screen and log would
// carry over from one case to the next.
class StartUpTest : public ::testing::Test {
 protected:
  test::ScannerFixture f;
};

// The entry of the error file for `code` and `text` on the fixture clock's date.
std::string ErrorEntry(int code, const std::string& text) {
  // Most texts bring a leading blank of their own, so their entries show two blanks after the
  // bracket: code 2 with " [X]" gives "[Error=2]  [X]".
  return "On June 15,1994 the following error occured:\r\n[Error=" + std::to_string(code) + "] " +
         text + "\r\n";
}

bool ScreenShows(const pc::Screen& screen, const ScreenImage& image) {
  // Compares only as many bytes as the image has, so the screen must be at least that long; what
  // lies beyond the image is not looked at.
  return std::equal(image.begin(), image.end(), screen.Image().begin());
}

TEST_F(StartUpTest, CommandLineCasesFillTheRunState) {
  // The speed is kept as text, so "00" stays "00". The port is read as a number: a leading blank
  // is accepted, a minus sign is kept, and text such as "COM1" gives 0.
  struct Case {
    Params params;
    std::string transfer_speed;
    std::int16_t port_number;
  } cases[] = {
      {{"0", "0", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"}, "0", 0},
      {{"00", "2", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"}, "00", 2},
      {{"14400", " 3", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"}, "14400", 3},
      {{"2400", "COM1", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"}, "2400", 0},
      {{"2400", "-1", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"}, "2400", -1},
  };
  for (const Case& c : cases) {
    test::ScannerFixture fixture;
    RunContext& run = fixture.StartedRun(c.params);
    EXPECT_EQ(run.TransferSpeed, c.transfer_speed) << c.params[0];
    EXPECT_EQ(run.PortNumber, c.port_number) << c.params[1];
  }
}

TEST_F(StartUpTest, PortResultsAreReportedOnTheConsoleBeforeTheStatusScreen) {
  // Nothing stands behind any COM port, so a port number 1..4 finds no hardware.
  struct Case {
    std::string port;
    std::string message;
  } cases[] = {{"0", "Kelvane Running in Local Mode!"},
               {"5", "Kelvane Running in Local Mode!"},
               {"2", "No hardware found to support port#2"}};
  for (const Case& c : cases) {
    test::ScannerFixture fixture;
    fixture.WriteTree();
    RunContext run(fixture.Services());
    run.StartDir = fixture.drive.Dos().CurrentDirectory();
    // Puts the cursor at the top left, so that the port message lands in row 1 from column 1,
    // where it is read back below.
    fixture.screen.ClrScr();
    // Six parameters whose DIR file part does not matter: stop before TAG's files by
    // leaving BbsPath without STATUS.DAT.
    run.cfg.BbsPath = "C:\\NOWHERE";
    fixture.tree.config.BbsPath = "C:\\NOWHERE";
    // WriteTree has already stored the old BbsPath, so the configuration must be written again
    // before StartUp reads it.
    fixture.tree.Write();
    // StartUp is called directly here, so its early end arrives as an exception and not as an exit
    // code. The message must already be on the screen by then.
    EXPECT_THROW(StartUp(run, {"2400", c.port, "1", "C:\\UP\\", "NOTES.TXT", "DIR1"}), ProcessEnd);
    EXPECT_EQ(fixture.ScreenText(1, 1, static_cast<int>(c.message.size())), c.message) << c.port;
  }
}

TEST_F(StartUpTest, AHostLineThatCouldNotBeOpenedIsExplainedInTheErrorFile) {
  // The fault belongs to port 2. It is set in every case, but only a command line that asks for
  // port 2 may report it.
  const std::vector<PortLineFault> faults = {
      {2, "KELVANE_COM2=tcp:127.0.0.1:9", "Connection refused"}};
  const std::string entry = "[Error=2]  [KELVANE_COM2=tcp:127.0.0.1:9] Connection refused";
  struct Case {
    std::string port;
    bool reported;
  } cases[] = {{"2", true}, {"1", false}, {"0", false}};
  for (const Case& c : cases) {
    test::ScannerFixture fixture;
    fixture.WriteTree();
    RunServices services = fixture.Services();
    services.line_faults = faults;
    RunContext run(services);
    run.StartDir = fixture.drive.Dos().CurrentDirectory();
    fixture.screen.ClrScr();
    run.cfg.BbsPath = "C:\\NOWHERE";
    fixture.tree.config.BbsPath = "C:\\NOWHERE";
    fixture.tree.Write();
    EXPECT_THROW(StartUp(run, {"2400", c.port, "1", "C:\\UP\\", "NOTES.TXT", "DIR1"}), ProcessEnd);
    const std::string errors = fixture.ErrorFile();
    // Comparing the two flags checks both directions: the entry is there for port 2 and absent for
    // ports 1 and 0.
    EXPECT_EQ(errors.find(entry) != std::string::npos, c.reported) << "port " << c.port << "\n"
                                                                   << errors;
    if (c.port == "2") {
      EXPECT_EQ(fixture.ScreenText(1, 1, 35), "No hardware found to support port#2")
          << "then it goes on as before";
    }
  }
}

TEST_F(StartUpTest, UploadNamesAndPathsAreUpperCasedAndTheOriginalNameKept) {
  RunContext& run = f.StartedRun({"0", "0", "1", "c:\\up\\", "longname_upload.zip", "dir1"});
  EXPECT_EQ(run.UploadName, "LONGNAME_UPLOAD.ZIP");
  // The original name keeps its case but is cut to 12 characters, the length of a full 8.3 name,
  // while UploadName keeps all 19.
  EXPECT_EQ(run.OriginalUploadName, "longname_upl");
  EXPECT_EQ(run.UploadDir, "C:\\UP\\");
  EXPECT_EQ(run.DirFilePath, "C:\\UP\\DIR1");
  EXPECT_EQ(run.cfg.LogFile, "C:\\BBS\\GFILES\\SYSOP.LOG");
}

TEST_F(StartUpTest, DefaultWorkDirectoriesLieBelowTheUploadDirectory) {
  // The configured name is a placeholder, matched without regard to case. A path of the SysOp's
  // own is only upper-cased, and the conversion directory stays below the upload directory in all
  // three rows.
  struct Case {
    std::string configured;
    std::string expected_work_dir;
  } cases[] = {
      {"Kelvane_Default_Work_Directory", "C:\\UP\\$VSCAN$"},
      {"kelvane_default_work_directory", "C:\\UP\\$VSCAN$"},
      {"c:\\scan\\work", "C:\\SCAN\\WORK"},
  };
  for (const Case& c : cases) {
    test::ScannerFixture fixture;
    fixture.tree.config.WorkDir = c.configured;
    RunContext& run = fixture.StartedRun(kLocalRun);
    EXPECT_EQ(run.cfg.WorkDir, c.expected_work_dir) << c.configured;
    EXPECT_EQ(run.cfg.ConvertWorkDir, "C:\\UP\\$CVT$") << c.configured;
  }
}

TEST_F(StartUpTest, DirFilePathResolution) {
  // An '@' anywhere in the parameter selects GfilesDir, and then the first character is dropped,
  // whatever it is: "x@y" becomes "@Y". A backslash is added without a look at the directory's
  // end, hence the double one.
  struct Case {
    std::string gfiles;
    std::string param;
    std::string expected;
  } cases[] = {
      {"C:\\BBS\\GFILES\\", "@DIR5", "C:\\BBS\\GFILES\\\\DIR5"},
      {"C:\\BBS\\GFILES\\", "DIR5", "C:\\UP\\DIR5"},
      {"C:\\BBS\\GFILES\\", "x@y", "C:\\BBS\\GFILES\\\\@Y"},
  };
  for (const Case& c : cases) {
    test::ScannerFixture fixture;
    fixture.tree.config.GfilesDir = c.gfiles;
    RunContext& run = fixture.StartedRun({"0", "0", "1", "C:\\UP\\", "NOTES.TXT", c.param});
    EXPECT_EQ(run.DirFilePath, c.expected) << c.param;
  }
}

TEST_F(StartUpTest, GfilesDirComesFromStatusDatNotFromTheConfiguration) {
  f.WriteTree();
  // Only this copy gets the wrong directory. `f.tree` keeps the right one, which is the value the
  // run is expected to end up with.
  ScanConfig config = f.tree.config;
  config.GfilesDir = "C:\\WRONG\\";
  std::array<std::uint8_t, kScanConfigSize> bytes{};
  EncodeScanConfig(config, bytes);
  f.drive.WriteFile("KELVANE/KELVN690.DAT", std::string(bytes.begin(), bytes.end()));
  RunContext& run = f.StartedRun(kLocalRun);
  EXPECT_EQ(run.cfg.GfilesDir, "C:\\BBS\\GFILES\\");
  EXPECT_EQ(run.UserListPath, "C:\\BBS\\GFILES\\USER.LST");
  EXPECT_EQ(run.UserHandle, "Demo Caller");
}

TEST_F(StartUpTest, UserLstFallbacks) {
  // The number may have a leading blank but not a trailing one. Whenever the lookup fails the
  // security level is 0, so an unknown caller does not inherit the rights of some other record.
  struct Case {
    std::string user_number;
    std::string handle;
    std::uint8_t sl;
  } cases[] = {
      {"1", "Demo Caller", 50},  {" 1", "Demo Caller", 50}, {"0", "Sysop", 255},
      {"1 ", "UnKnown User", 0}, {"x", "UnKnown User", 0},  {"7", "UnKnown User", 0},
      {"3", "UnKnown User", 0},  // record 3 exists but carries another number
      {"-1", "UnKnown User", 0},
  };
  for (const Case& c : cases) {
    test::ScannerFixture fixture;
    fixture.tree.users = {{0, "Sysop", 255, 255}, {1, "Demo Caller", 50, 40}, {4, "Far", 9, 9}};
    RunContext& run =
        fixture.StartedRun({"0", "0", c.user_number, "C:\\UP\\", "NOTES.TXT", "DIR1"});
    EXPECT_EQ(run.UserHandle, c.handle) << "user number '" << c.user_number << "'";
    EXPECT_EQ(run.UserSL, c.sl) << "user number '" << c.user_number << "'";
  }
}

TEST_F(StartUpTest, FreshLogGetsItsHeaderThenTheRunHeader) {
  f.StartedRun(kLocalRun);
  const std::string rule77(77, '-');
  // The \x03 is split from a following digit because a hex escape swallows every hex digit after
  // it. The digit after \x03 is the colour: "11" is colour 1 and user number 1, and "250" is
  // colour 2 and level 50.
  EXPECT_EQ(f.Log(), "\r\n" + std::string(21, ' ') + std::string(23, '-') + "\r\n" +
                         std::string(21, ' ') + "Kelvane Logfile v6.90 \r\n" +
                         std::string(21, ' ') + std::string(23, '-') + "\r\n" +
                         "\x03"
                         "5" +
                         rule77 + "\r\n  [Kelvane v6.90]\r\n" +
                         "\x03"
                         "2  User #\x03"
                         "11\x03"
                         "2 -\x03"
                         "3Demo Caller SL=\x03"
                         "250"
                         "\x03"
                         "3 DSL=\x03"
                         "250\r\n"
                         "\x03"
                         "2  Filename: NOTES.TXT File Description: \r\n");
}

TEST_F(StartUpTest, ExistingLogIsAppendedToAndColourCodesCanBeSwitchedOff) {
  // Only a capital 'N' switches the codes off; a small 'n' leaves them on.
  struct Case {
    std::uint8_t colour_codes;
    bool expect_codes;
  } cases[] = {{'Y', true}, {'N', false}, {'n', true}};
  for (const Case& c : cases) {
    test::ScannerFixture fixture;
    fixture.tree.config.ColourCodes = c.colour_codes;
    fixture.drive.WriteFile("BBS/GFILES/SYSOP.LOG", "old line\r\n");
    fixture.StartedRun(kLocalRun);
    const std::string log = fixture.Log();
    // A search backwards from position 0 can only match at the start, so this checks that the old
    // text still comes first.
    EXPECT_EQ(log.rfind("old line\r\n", 0), 0u) << c.colour_codes;
    EXPECT_EQ(log.find('\x03') != std::string::npos, c.expect_codes) << c.colour_codes;
    // The plain sentence can be found only without colour codes, since the codes stand between its
    // words. The two flags must therefore differ.
    EXPECT_NE(log.find("  User #1 -Demo Caller SL=50 DSL=50") != std::string::npos, c.expect_codes)
        << c.colour_codes;
  }
}

TEST_F(StartUpTest, StatusScreenIsShownWithItsFieldsFilled) {
  f.StartedRun(kLocalRun);
  // ScreenText takes the row, then the first and last column; Cell further down takes the column
  // first. Columns 52 to 55 hold just the first four characters of the path.
  EXPECT_EQ(f.ScreenText(10, 52, 55), "C:\\U");
  EXPECT_EQ(f.ScreenText(12, 50, 60), "Demo Caller");
  EXPECT_EQ(f.ScreenText(13, 52, 56), "50/50");
  EXPECT_EQ(f.ScreenText(14, 59, 72), "[>Local Mode<]");
  EXPECT_EQ(f.ScreenText(16, 46, 59), " None Detected");
  EXPECT_EQ(f.ScreenText(7, 49, 59), "The Lumbrix");
  EXPECT_EQ(f.screen.Cell(33, 10).attr, 0x31);  // labels blue on cyan
  EXPECT_EQ(f.screen.Cell(50, 12).attr, 0x3F);  // values white on cyan
}

TEST_F(StartUpTest, MultitaskerText) {
  // A set_date_al of 0x00 means DESQview and 0xFF means it is absent. For int2f_al both 0x00 and
  // 0x80 count as no Windows, while other values such as 0x03 and 0xFF count as Windows.
  struct Case {
    std::uint8_t set_date_al;
    std::uint8_t int2f_al;
    std::string text;
  } cases[] = {{0xFF, 0x00, " None Detected"},
               {0xFF, 0x80, " None Detected"},
               {0x00, 0x00, " DESQview Detected"},
               {0xFF, 0x03, " WINDOWS Detected"},
               {0xFF, 0xFF, " WINDOWS Detected"}};
  for (const Case& c : cases) {
    test::ScannerFixture fixture;
    // Must be set before StartedRun, as the detection is part of start-up.
    fixture.multitasker.set_date_al = c.set_date_al;
    fixture.multitasker.int2f_al = c.int2f_al;
    RunContext& run = fixture.StartedRun(kLocalRun);
    EXPECT_EQ(run.MultitaskerText, c.text) << int{c.set_date_al} << "/" << int{c.int2f_al};
  }
}

TEST_F(StartUpTest, MissingConfigurationShowsItsScreenAndExits2) {
  f.tree.Write();
  // The configuration is looked for in the current directory, so changing it is enough to make the
  // file missing. The error file follows the current directory too and lands in C:\BBS.
  f.drive.Dos().ChangeDirectory("C:\\BBS");  // the configuration lies in C:\KELVANE
  EXPECT_EQ(f.Run(kLocalRun), 2);
  EXPECT_TRUE(ScreenShows(f.screen, NoConfigScreenImage()));
  EXPECT_EQ(f.screen.WhereY(), 24);
  EXPECT_NE(f.File("BBS/KELVANE.ERR").find(ErrorEntry(2, " [KELVN690.DAT] File Not Found...")),
            std::string::npos);
  EXPECT_EQ(f.Log(), "");
}

TEST_F(StartUpTest, ShortConfigurationIsAReadError) {
  f.WriteTree();
  // 1000 bytes are fewer than the 1984 of a full record. A file that is too short ends with 100,
  // one that is missing with 2.
  f.drive.WriteFile("KELVANE/KELVN690.DAT", std::string(1000, '\0'));
  EXPECT_EQ(f.Run(kLocalRun), 100);
  EXPECT_NE(f.ErrorFile().find(ErrorEntry(100, " [KELVN690.DAT] Error Reading File...")),
            std::string::npos);
}

TEST_F(StartUpTest, WrongCommandLinesExit256WithTheirScreen) {
  // The first two rows have five and seven parameters where six are needed. The others put a path
  // separator, a drive colon, a blank or a tab in the upload name, which could lead out of the
  // upload directory or split a command line.
  struct Case {
    Params params;
    std::string error_text;
  } cases[] = {
      {{"0", "0", "1", "C:\\UP\\", "NOTES.TXT"},
       "[PROGRAM] InValid Command Line, Please Read The DOCS! "},
      {{"0", "0", "1", "C:\\UP\\", "NOTES.TXT", "DIR1", "EXTRA"},
       "[PROGRAM] InValid Command Line, Please Read The DOCS! "},
      {{"0", "0", "1", "C:\\UP\\", "..\\X.ZIP", "DIR1"},
       " [PROGRAM] Invalid upload file name: ..\\X.ZIP"},
      {{"0", "0", "1", "C:\\UP\\", "D:X.ZIP", "DIR1"},
       " [PROGRAM] Invalid upload file name: D:X.ZIP"},
      {{"0", "0", "1", "C:\\UP\\", "A/B", "DIR1"}, " [PROGRAM] Invalid upload file name: A/B"},
      {{"0", "0", "1", "C:\\UP\\", "A B", "DIR1"}, " [PROGRAM] Invalid upload file name: A B"},
      {{"0", "0", "1", "C:\\UP\\", "A\tB", "DIR1"}, " [PROGRAM] Invalid upload file name: A\tB"},
  };
  for (const Case& c : cases) {
    test::ScannerFixture fixture;
    fixture.WriteTree();
    EXPECT_EQ(fixture.Run(c.params), 256) << c.error_text;
    EXPECT_TRUE(ScreenShows(fixture.screen, BadCommandScreenImage())) << c.error_text;
    EXPECT_EQ(fixture.ErrorFile().find(ErrorEntry(256, c.error_text)) != std::string::npos, true)
        << fixture.ErrorFile();
    // These refusals come before the log is opened, so not even its header may appear.
    EXPECT_EQ(fixture.Log(), "") << "nothing is logged for " << c.error_text;
  }
}

TEST_F(StartUpTest, MissingTagFilesEndTheProcess) {
  {
    test::ScannerFixture fixture;
    fixture.WriteTree();
    fixture.drive.Dos().Erase("C:\\BBS\\STATUS.DAT");
    // The two files report their absence differently: STATUS.DAT with 18, the DOS code for no more
    // files, and USER.LST with 2, file not found.
    EXPECT_EQ(fixture.Run(kLocalRun), 18);
    EXPECT_NE(fixture.ErrorFile().find(ErrorEntry(18, " [C:\\BBS\\STATUS.DAT] File Not Found...")),
              std::string::npos);
    EXPECT_EQ(fixture.Log(), "");
  }
  {
    test::ScannerFixture fixture;
    fixture.WriteTree();
    fixture.drive.Dos().Erase("C:\\BBS\\GFILES\\USER.LST");
    EXPECT_EQ(fixture.Run(kLocalRun), 2);
    EXPECT_NE(fixture.ErrorFile().find(ErrorEntry(2, " [USERLST] Error Opening File...")),
              std::string::npos);
  }
}

TEST_F(StartUpTest, LogThatCannotBeCreatedIsReportedOnceAndTheRunGoesOn) {
  f.tree.config.LogFile = "C:\\NO\\SUCH\\DIR\\SYSOP.LOG";
  RunContext& run = f.StartedRun(kLocalRun);
  EXPECT_TRUE(run.RunOk);
  const std::string errors = f.ErrorFile();
  // Error 3 is the DOS code for a path that was not found.
  EXPECT_NE(errors.find("[Error=3]  [C:\\NO\\SUCH\\DIR\\SYSOP.LOG]"), std::string::npos) << errors;
  // The first and the last match are the same place only if there is a single entry. Two failed
  // searches would be equal as well, so the check above has to come first.
  EXPECT_EQ(errors.find("[Error="), errors.rfind("[Error=")) << "exactly one entry";
}

TEST_F(StartUpTest, ErrorFileHeaderOnFirstUseOnly) {
  RunContext& run = f.StartedRun(kLocalRun);
  // Code 0 is no error: it writes nothing and does not even create the file.
  ReportError(run, 0, " [Nothing]");
  EXPECT_FALSE(f.drive.Exists("KELVANE/KELVANE.ERR"));
  ReportError(run, 5, " [One]");
  ReportError(run, -3, " [Two]");
  const std::string rule(73, '-');
  // The header stands once, before the first entry, and the second entry follows directly. A
  // negative code is written with its sign.
  EXPECT_EQ(f.ErrorFile(),
            "\r\n\r\n" + rule + "\r\n" +
                "-------------------- Created by: Kelvane version 6.90 -------------------\r\n" +
                rule + "\r\n" +
                "               Please send this file with any bug reports...        \r\n" + rule +
                "\r\n\r\n\r\n" + ErrorEntry(5, " [One]") + ErrorEntry(-3, " [Two]"));
}

}  // namespace
}  // namespace kelvane::scanner
