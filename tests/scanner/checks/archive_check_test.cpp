// The CRC stage with scripted testers and the bad-CRC quarantine.

#include "scanner/checks/archive_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/scanner/checks_harness.h"

namespace kelvane::scanner {
namespace {

using test::Cc;
using test::EndOf;

// Each TEST_F gets one harness through its base class. The table-driven tests build a fresh
// ChecksHarness for each row instead, so the calls, log and screen of one row cannot satisfy the
// checks of the next.
class CrcTest : public ::testing::Test, public test::ChecksHarness {};

TEST_F(CrcTest, EachKindIsTestedByItsArchiverWithItsTailInTheUploadDirectory) {
  struct Case {
    std::string upload;
    std::string program;
    std::string tail;
    std::string screen_text;
  } cases[] = {
      {"GAME.ZIP", "PKUNZIP.EXE", " -t C:\\UP\\GAME.ZIP", "Testing CRC in ZIPFILE - GAME.ZIP"},
      {"GAME.LZH", "LHA.EXE", " t C:\\UP\\GAME.LZH", "Testing CRC in LZHFILE - GAME.LZH"},
      {"DATA.ICE", "LHA.EXE", " t C:\\UP\\DATA.ICE", "Testing CRC in LZHFILE - DATA.ICE"},
      {"GAME.ARC", "PKXARC.COM", " -t C:\\UP\\GAME.ARC", "Testing CRC in ARCFILE - GAME.ARC"},
      {"GAME.PAK", "PAK.EXE", " t C:\\UP\\GAME.PAK", "Testing CRC in PAKFILE - GAME.PAK"},
      {"GAME.ZOO", "ZOO.EXE", " -t C:\\UP\\GAME.ZOO", "Testing CRC in ZOOFILE - GAME.ZOO"},
      {"GAME.ARJ", "ARJ.EXE", " t C:\\UP\\GAME.ARJ", "Testing CRC in ARJFILE - GAME.ARJ"},
  };
  for (const Case& c : cases) {
    test::ChecksHarness h;
    h.programs.Install(c.program, 0);
    RunContext& run = h.Upload(c.upload);
    // The stage is called on its own here, so the test sets the flag itself; an upload marked as
    // no archive is not tested.
    run.UploadNotArchive = false;
    // The tester runs with the upload directory as the current one, and the stage must put the old
    // directory back afterwards.
    const std::string before = run.dos.CurrentDirectory();

    // EndOf yields a value only when the code inside ends the run; after a passed test the stage
    // must simply return.
    EXPECT_FALSE(EndOf([&] { TestArchiveCrc(run); })) << c.upload;

    EXPECT_EQ(run.ExtProgram, c.program) << c.upload;
    EXPECT_EQ(run.ExtParams, c.tail) << c.upload;
    const auto calls = h.programs.Calls();
    // ASSERT, because calls[0] below must not be read when nothing was recorded.
    ASSERT_EQ(calls.size(), 1u) << c.upload;
    EXPECT_EQ(calls[0].program, c.program) << c.upload;
    // The tail starts with the blank that separates it from the program name; the recorded
    // arguments come without it.
    EXPECT_EQ(calls[0].args, c.tail.substr(1)) << c.upload;
    EXPECT_EQ(calls[0].cwd, h.programs.HostDir("UP")) << c.upload;
    EXPECT_TRUE(run.RunOk) << c.upload;
    EXPECT_EQ(run.ScanExitCode, 0) << c.upload;
    // 17 is the length of "CRC Check Passed!", which must follow the announcement on the same
    // line.
    EXPECT_EQ(h.f.ScreenText(21, 4, 3 + static_cast<int>(c.screen_text.size()) + 17),
              c.screen_text + "CRC Check Passed!")
        << c.upload;
    EXPECT_EQ(h.LabelAttr(2), test::kGreyOnBlue) << c.upload;
    EXPECT_EQ(run.StageRow, 4) << c.upload;
    EXPECT_EQ(run.dos.CurrentDirectory(), before) << c.upload;
  }
}

TEST_F(CrcTest, NothingRunsForNonArchivesGifsOrWithTheCheckOff) {
  struct Case {
    std::string upload;
    bool crc_check;
  } cases[] = {{"NOTES.TXT", true}, {"PIC.GIF", true}, {"GAME.ZIP", false}};
  for (const Case& c : cases) {
    test::ChecksHarness h;
    // If it were called, this tester would exit with 3 and report damage, so a stray run would
    // show in RunOk as well as in the call list.
    h.programs.Install("PKUNZIP.EXE", 3);
    h.f.tree.config.CrcCheck = c.crc_check;
    RunContext& run = h.Upload(c.upload);
    // Only the ZIP row is a real archive, so there the switched-off check alone has to keep the
    // tester from running.
    run.UploadNotArchive = c.upload != "GAME.ZIP";
    run.UploadIsGif = c.upload == "PIC.GIF";
    // A skipped stage must leave its label on the screen as it was.
    const std::string label_before = h.f.ScreenText(2, 4, 30);

    TestArchiveCrc(run);

    EXPECT_TRUE(h.programs.Calls().empty()) << c.upload;
    EXPECT_TRUE(run.RunOk) << c.upload;
    EXPECT_EQ(h.f.ScreenText(2, 4, 30), label_before) << c.upload;
  }
}

TEST_F(CrcTest, ADamagedZipIsCopiedToBadCrcDirWipedAndEndsTheRun) {
  // A second row keeps the upload when BadCrcDir cannot be made: a file lies where its
  // parent directory should be, so the copy has nowhere to go.
  struct Case {
    std::string bad_crc_dir;
    bool copy_possible;
  } cases[] = {{"C:\\BAD-CRC", true}, {"C:\\BLOCKED\\BAD-CRC", false}};
  for (const Case& c : cases) {
    test::ChecksHarness h;
    // Exit code 3 is the tester's verdict that the archive is damaged; it comes back as [Error=3]
    // in the error file.
    h.programs.Install("PKUNZIP.EXE", 3);
    h.f.tree.config.BadCrcDir = c.bad_crc_dir;
    h.f.drive.WriteFile("BLOCKED", "a file, not a directory");
    h.f.AttachCaller();
    RunContext& run = h.Upload("GAME.ZIP", "damaged bytes", "2400", "1");
    run.UploadNotArchive = false;
    // With empty colour sequences, the text sent to the caller can be searched as plain lines.
    for (int i = 1; i <= 18; ++i) run.AnsiSeq[i] = "";
    // The content of this file must reach the caller along with the fixed lines, as checked below.
    h.f.drive.WriteFile("KELVANE/BAD-CRC.MSG", "Your file failed its test.");

    const auto end = EndOf([&] { TestArchiveCrc(run); });

    // A damaged archive ends the run, unlike a tester that gives no verdict. ASSERT is needed
    // because end is dereferenced next.
    ASSERT_TRUE(end) << c.bad_crc_dir;
    EXPECT_FALSE(end->reboot) << c.bad_crc_dir;
    EXPECT_FALSE(run.RunOk) << c.bad_crc_dir;
    const std::string log = h.f.Log();
    EXPECT_NE(log.find("  A Possible " + Cc(8) + "CRC Error " + Cc(3) + "was detected in " + Cc(7) +
                       "GAME.ZIP\r\n"),
              std::string::npos)
        << c.bad_crc_dir;
    EXPECT_NE(log.find(Cc(2) + "  GAME.ZIP" + Cc(3) + " moved to " + Cc(2) + c.bad_crc_dir +
                       "\\GAME.ZIP\r\n"),
              std::string::npos)
        << c.bad_crc_dir;
    EXPECT_NE(h.f.ErrorFile().find("[Error=3]  [Check CRC] PKUNZIP.EXE -t C:\\UP\\GAME.ZIP"),
              std::string::npos)
        << c.bad_crc_dir;
    const std::string caller_lines =
        "\r\n Bad CRC in -  GAME.ZIP\r\n File Deleted and Kelvane Aborting... \r\n";
    for (const std::string& expected : {caller_lines, std::string("Your file failed its test.")}) {
      // The bytes may reach the line only after the stage has ended, so the test polls for them
      // instead of looking once.
      EXPECT_TRUE(test::WaitFor([&] {
        return h.f.line.Sent().find(expected) != std::string::npos;
      })) << c.bad_crc_dir
          << ": " << expected;
    }

    // The upload may go only once a copy exists: here the copy holds the same bytes and the
    // original is deleted. In the other row the copy fails, and deleting would lose the caller's
    // file.
    if (c.copy_possible) {
      EXPECT_EQ(h.f.File("BAD-CRC/GAME.ZIP"), "damaged bytes");
      EXPECT_FALSE(h.f.drive.Exists("UP/GAME.ZIP"));
      EXPECT_NE(log.find("  C:\\UP\\GAME.ZIP Deleted\r\n"), std::string::npos);
    } else {
      // The only copy there is stays put, and the failed copy is on record with both paths.
      EXPECT_EQ(h.f.File("UP/GAME.ZIP"), "damaged bytes");
      EXPECT_NE(
          h.f.ErrorFile().find(" [Copying C:\\UP\\GAME.ZIP to C:\\BLOCKED\\BAD-CRC\\GAME.ZIP] "),
          std::string::npos);
    }
  }
}

TEST_F(CrcTest, ATesterThatCannotStartLeavesTheUploadAndClearsRunOk) {
  // This tester would report success if it ran, so the cleared RunOk can come only from the failed
  // start.
  programs.Install("PKUNZIP.EXE", 0);
  // Without execute permission EXEC refuses the start (access denied).
  std::filesystem::permissions(
      f.drive.HostPath("BIN/PKUNZIP.EXE"),
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  RunContext& run = Upload("GAME.ZIP");
  run.UploadNotArchive = false;

  // No end is expected: a tester that does not start says nothing about the upload, so the run
  // goes on.
  EXPECT_FALSE(EndOf([&] { TestArchiveCrc(run); }));

  EXPECT_FALSE(run.RunOk);
  // Unverified tells this outcome apart from damage, since RunOk is false in both cases.
  EXPECT_TRUE(run.Unverified);
  EXPECT_NE(f.ErrorFile().find("[Error=5]  [DOS Report] Access denied: PKUNZIP.EXE"),
            std::string::npos);
  EXPECT_EQ(LabelAttr(2), test::kRedOnBlue);
  EXPECT_EQ(run.StageRow, 4);
  // "PK-data" is what Upload writes when no content is given, so the file is unchanged.
  EXPECT_EQ(f.File("UP/GAME.ZIP"), "PK-data");
  // A [Check CRC] entry belongs to a tester that ran and failed the archive; here only the DOS
  // report may appear.
  EXPECT_EQ(f.ErrorFile().find("[Check CRC]"), std::string::npos);
  EXPECT_EQ(f.Log().find("CRC Error"), std::string::npos);
}

// A tester that gave no verdict has neither passed nor failed the archive: nothing says
// "Passed", nothing goes to BAD-CRC, the upload stays and is left unverified.
TEST_F(CrcTest, ATesterWithoutAVerdictNeitherPassesNorDamagesTheUpload) {
  struct Case {
    std::string what;
    // Shell text run as the tester. $$ is the script's own process, so the kill rows end by a
    // signal and give no exit code, which the stage reports as kind 1 for Ctrl-C and kind 2 for a
    // kill.
    std::string body;
    bool install;
    bool executable;
    std::string cause;
  } cases[] = {
      {"not on the PATH", "", false, true, "PKUNZIP.EXE was not found in the DOS PATH"},
      {"refused", "", true, false, "PKUNZIP.EXE could not be started (DOS error 5)"},
      {"Ctrl-C", "kill -INT $$", true, true, "PKUNZIP.EXE ended abnormally (kind 1)"},
      // A crash, or the kill at the time limit.
      {"killed", "kill -KILL $$", true, true, "PKUNZIP.EXE ended abnormally (kind 2)"},
  };
  for (const Case& c : cases) {
    test::ChecksHarness h;
    // In the first row nothing is installed, which leaves the uploaded PKUNZIP.EXE below as the
    // only program of that name.
    if (c.install) h.programs.Install("PKUNZIP.EXE", 0, c.body);
    if (!c.executable) {
      std::filesystem::permissions(h.f.drive.HostPath("BIN/PKUNZIP.EXE"),
                                   std::filesystem::perms::owner_read);
    }
    // An uploaded tester in the upload directory, which is current while the test runs.
    h.f.drive.WriteFile("UP/PKUNZIP.EXE", "#!/bin/sh\nexit 0\n");
    // The uploaded program is executable and exits with 0. If the stage ever picked it up from the
    // current directory, as the DOS prompt would before searching the PATH, the archive would
    // count as passed and the checks below would fail.
    std::filesystem::permissions(h.f.drive.HostPath("UP/PKUNZIP.EXE"),
                                 std::filesystem::perms::owner_all);
    h.f.AttachCaller();
    RunContext& run = h.Upload("GAME.ZIP", "PK-data", "2400", "1");
    for (auto& seq : run.AnsiSeq) seq = "";
    run.UploadNotArchive = false;

    EXPECT_FALSE(EndOf([&] { TestArchiveCrc(run); })) << c.what;

    EXPECT_FALSE(run.RunOk) << c.what;
    EXPECT_TRUE(run.Unverified) << c.what;
    EXPECT_EQ(h.LabelAttr(2), test::kRedOnBlue) << c.what;
    EXPECT_EQ(h.f.ScreenText(21).find("Passed"), std::string::npos) << c.what;
    // The same cause must stand in the log and in the error file, where it also names the upload.
    EXPECT_NE(h.f.Log().find("CRC test: " + c.cause), std::string::npos) << c.what << h.f.Log();
    EXPECT_NE(h.f.ErrorFile().find(" [Not Verified] GAME.ZIP: CRC test: " + c.cause),
              std::string::npos)
        << c.what << h.f.ErrorFile();
    EXPECT_EQ(h.f.Log().find("CRC Error"), std::string::npos) << c.what;
    // With no verdict the upload is neither changed nor deleted, and no copy goes to the directory
    // for damaged files.
    EXPECT_EQ(h.f.File("UP/GAME.ZIP"), "PK-data") << c.what;
    EXPECT_FALSE(h.f.drive.Exists("BAD-CRC/GAME.ZIP")) << c.what;
    // What the caller got: the test announced, no verdict either way.
    EXPECT_TRUE(test::WaitFor([&] {
      return h.f.line.Sent().find("Testing CRC -  GAME.ZIP\r\n") != std::string::npos;
    })) << c.what;
    EXPECT_EQ(h.f.line.Sent().find("Passed"), std::string::npos) << c.what;
    EXPECT_EQ(h.f.line.Sent().find("Bad CRC"), std::string::npos) << c.what;
  }
}

TEST_F(CrcTest, AnUploadDirectoryTooLongForTheTailIsNotTestedAtAll) {
  programs.Install("PKUNZIP.EXE", 0);
  // A DOS command tail holds at most 126 characters. This one would need 136: 4 for " -t ", 3 for
  // the drive and root, 120 for the directory and 9 for "\GAME.ZIP".
  const std::string long_dir(120, 'D');
  f.WriteTree();
  f.drive.WriteFile(long_dir + "/GAME.ZIP", "PK-data");
  // Upload places its file in UP, so this test writes the file and starts the run by hand to get
  // the long directory in.
  RunContext& run = f.StartedRun({"0", "0", "1", "C:\\" + long_dir + "\\", "GAME.ZIP", "DIR1"});
  run.UploadNotArchive = false;

  EXPECT_FALSE(EndOf([&] { TestArchiveCrc(run); }));

  // The tester must not be started with a tail cut short, since it would then test some other path
  // and its exit code would say nothing about this upload.
  EXPECT_TRUE(programs.Calls().empty());
  EXPECT_TRUE(run.Unverified);
  EXPECT_NE(f.ErrorFile().find("[Error=8]  [DOS Report] Command line too long: PKUNZIP.EXE"),
            std::string::npos)
      << f.ErrorFile();
  EXPECT_EQ(f.ScreenText(21).find("Passed"), std::string::npos);
  EXPECT_EQ(f.File(long_dir + "/GAME.ZIP"), "PK-data");
}

}  // namespace
}  // namespace kelvane::scanner

namespace kelvane::scanner {
namespace {

// A program whose bytes happen to hold what reads as an LHA header (a packer's own code, say):
// its tester fails it, but nothing says it was an archive, so nothing is called damaged.
TEST(CrcBehindProgramTest, AFailedTestOfAnArchiveFoundInsideAProgramIsNoVerdict) {
  std::string header = "-lh5-";
  // 5 characters of method name plus 12 bytes for the two sizes and the time stamp, left at zero,
  // make 17.
  header.resize(17, '\0');
  // The explicit lengths matter: built from a plain literal, a string would stop at its first zero
  // byte. 0x08 is the length of the name that follows, and the last two zeros are the file's CRC
  // field.
  header += std::string("\x20\x00\x08", 3) + "GAME.EXE" + std::string(2, '\0');
  std::uint8_t sum = 0;
  // An LHA header carries the sum of its bytes modulo 256. With that sum and the length, 17 + 3 +
  // 8 + 2 = 30, placed in front, the bytes read as a whole header and not just as a chance
  // "-lh5-".
  for (const char c : header) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  const std::string program =
      "MZ" + std::string(300, '\x90') + std::string(1, static_cast<char>(header.size())) +
      std::string(1, static_cast<char>(sum)) + header + std::string(200, '\xCC');
  test::ChecksHarness h;
  h.programs.Install("LHA.EXE", 2);
  // The upload has the same name as the tester. The one installed in BIN does the testing, and the
  // one in UP is the file under test.
  RunContext& run = h.Upload("LHA.EXE", program);
  run.UploadNotArchive = false;

  // The tester's exit code of 2 must not end the run, although a failed test of a real archive
  // does.
  EXPECT_FALSE(EndOf([&] { TestArchiveCrc(run); }));

  // The tester did run, so the absence of a CRC error comes from how its result was judged and not
  // from a skipped test.
  EXPECT_EQ(h.programs.CallsOf("LHA.EXE").size(), 1u);
  EXPECT_TRUE(run.Unverified);
  EXPECT_EQ(h.f.Log().find("CRC Error"), std::string::npos) << h.f.Log();
  // The program keeps its bytes and stays in the upload directory, marked unverified and not
  // damaged.
  EXPECT_EQ(h.f.File("UP/LHA.EXE"), program);
  EXPECT_FALSE(h.f.drive.Exists("BAD-CRC/LHA.EXE"));
  EXPECT_NE(h.f.ErrorFile().find("holds a LZH archive behind other bytes"), std::string::npos)
      << h.f.ErrorFile();
}

}  // namespace
}  // namespace kelvane::scanner
