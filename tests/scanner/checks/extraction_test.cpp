// Unpacking with the archiver of each kind, its failures, and the free-space warning.

#include "scanner/checks/extraction.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/pascal.h"
#include "scanner/core/upload_files.h"
#include "tests/support/scanner/checks_harness.h"

namespace kelvane::scanner {
namespace {

using test::Cc;

// Runs ExtractArchive and UnpackForScan against scripted archivers, then reads back the run's
// flags, the recorded calls, screen row 21, the log and the error file; the free-space helpers are
// checked beside them. A test calls Upload first and then clears UploadNotArchive, since nothing
// is unpacked for an upload that is no archive. ExtractArchive is judged by RunOk and its
// messages, while UnpackForScan also returns its verdict and marks a failed upload Unverified. The
// extraction tests that loop over cases build a new harness for each, so calls and files from one
// case cannot satisfy the next.
class ExtractionTest : public ::testing::Test, public test::ChecksHarness {};

TEST_F(ExtractionTest, EachKindIsUnpackedByItsArchiverWithItsExactTail) {
  struct Case {
    std::string archive;
    std::string program;  // as stored, in its case
    // Starts with the blank that parts it from the program name. The LHA and ARJ tails end the
    // target directory with a backslash, the others do not.
    std::string tail;
  } cases[] = {
      {"C:\\UP\\GAME.ZIP", "Pkunzip.exe", " -O C:\\UP\\GAME.ZIP C:\\UP\\$VSCAN$"},
      {"C:\\UP\\GAME.PAK", "PAK.EXE", " e /WA C:\\UP\\GAME.PAK C:\\UP\\$VSCAN$"},
      {"C:\\UP\\GAME.ARC", "PKXARC.COM", " -r C:\\UP\\GAME.ARC C:\\UP\\$VSCAN$"},
      {"C:\\UP\\GAME.LZH", "LHA.EXE", " e C:\\UP\\GAME.LZH C:\\UP\\$VSCAN$\\"},
      {"C:\\UP\\FILE.ICE", "LHA.EXE", " e C:\\UP\\FILE.ICE C:\\UP\\$VSCAN$\\"},
      {"C:\\UP\\GAME.ARJ", "ARJ.EXE", " e -y C:\\UP\\GAME.ARJ C:\\UP\\$VSCAN$\\"},
      {"C:\\UP\\GAME.ZOO", "ZOO.EXE", " -extract C:\\UP\\GAME.ZOO C:\\UP\\$VSCAN$"},
  };
  for (const Case& c : cases) {
    test::ChecksHarness h;
    // The host file carries the upper-case DOS name; the stored name finds it all the same.
    h.programs.Install(UpperCase(c.program), 0,
                       test::ScriptedPrograms::WritesFiles({{"", {"INSIDE.TXT"}}}));
    // Drops the six characters of "C:\UP\", so "C:\UP\GAME.ZIP" is uploaded as "GAME.ZIP".
    const std::string name = c.archive.substr(6);
    RunContext& run = h.Upload(name);
    run.UploadNotArchive = false;
    h.f.drive.MakeDir("UP/$VSCAN$");
    const std::string before = run.dos.CurrentDirectory();

    ExtractArchive(run, c.archive, "C:\\UP\\$VSCAN$");

    EXPECT_EQ(run.ExtProgram, c.program) << c.archive;
    EXPECT_EQ(run.ExtParams, c.tail) << c.archive;
    const auto calls = h.programs.Calls();
    ASSERT_EQ(calls.size(), 1u) << c.archive;
    // The archiver receives the tail without its leading blank, hence substr(1).
    EXPECT_EQ(calls[0].args, c.tail.substr(1)) << c.archive;
    // The archiver runs in the KELVANE directory, so the archive and the target must both be
    // passed as full paths; the caller's own directory is checked at the end of the loop.
    EXPECT_EQ(calls[0].cwd, h.programs.HostDir("KELVANE")) << c.archive;
    EXPECT_EQ(h.f.File("UP/$VSCAN$/INSIDE.TXT"), "x") << c.archive;
    EXPECT_TRUE(run.RunOk) << c.archive;
    EXPECT_EQ(h.f.ScreenText(21).find("UnCompressing " + c.archive + " All Done!"), 3u)
        << c.archive;
    EXPECT_EQ(run.dos.CurrentDirectory(), before) << c.archive;
  }
}

TEST_F(ExtractionTest, AFailingArchiverIsReportedAndAMissingOneLeavesItToTheRunner) {
  struct Case {
    bool installed;
    int exit_code;
    std::string screen_end;
    // The first entry shows two blanks before -O: one joins program and tail, the other is the
    // tail's own first character.
    std::string error_entry;
  } cases[] = {
      {true, 2, " Error Uncompressing!",
       "[Error=2]  [UnCompressing Pkunzip.exe  -O C:\\UP\\GAME.ZIP C:\\UP\\$VSCAN$]"},
      {false, 0, " All Done!", "Pkunzip.exe not found in your DOS Path."},
  };
  for (const Case& c : cases) {
    test::ChecksHarness h;
    if (c.installed) h.programs.Install("PKUNZIP.EXE", c.exit_code);
    RunContext& run = h.Upload("GAME.ZIP");
    run.UploadNotArchive = false;

    ExtractArchive(run, "C:\\UP\\GAME.ZIP", "C:\\UP\\$VSCAN$");

    EXPECT_FALSE(run.RunOk) << c.exit_code;
    // A missing archiver leaves the exit code at 0, the same as a success, so only RunOk tells the
    // two apart.
    EXPECT_EQ(run.ScanExitCode, c.exit_code) << c.exit_code;
    EXPECT_NE(h.f.ErrorFile().find(c.error_entry), std::string::npos) << c.exit_code;
    if (c.installed) {
      EXPECT_NE(h.f.ScreenText(21).find("UnCompressing C:\\UP\\GAME.ZIP" + c.screen_end),
                std::string::npos)
          << c.exit_code;
    }
  }
}

TEST_F(ExtractionTest, NothingIsUnpackedForANonArchiveOrAGifUpload) {
  programs.Install("PKUNZIP.EXE", 0);
  RunContext& run = Upload("NOTES.TXT");
  // Both calls name a ZIP and its archiver is installed, so only the run's flags can hold the
  // unpacking back. This call meets the non-archive flag, the next one the GIF flag alone.
  ExtractArchive(run, "C:\\UP\\GAME.ZIP", "C:\\UP\\$VSCAN$");
  run.UploadNotArchive = false;
  run.UploadIsGif = true;
  ExtractArchive(run, "C:\\UP\\GAME.ZIP", "C:\\UP\\$VSCAN$");
  EXPECT_TRUE(programs.Calls().empty());
  EXPECT_TRUE(run.RunOk);
}

TEST_F(ExtractionTest, TooLittleSpaceOnlyWarnsAndTheArchiverStillRuns) {
  // Drive N: is not mapped, so DOS reports -1 bytes free there.
  programs.Install("PKUNZIP.EXE", 0);
  RunContext& run = Upload("GAME.ZIP");
  run.UploadNotArchive = false;

  // The archive's drive is the one measured, although the target lies on C:. Whatever the size, -1
  // free bytes cannot exceed it, so the warning is certain.
  ExtractArchive(run, "N:\\GAME.ZIP", "C:\\UP\\$VSCAN$");

  EXPECT_NE(f.Log().find(Cc(7) + "  Not Enough Space to UnCompress GAME.ZIP\r\n"),
            std::string::npos);
  EXPECT_EQ(programs.Calls().size(), 1u);
}

// The need is 300 * 4 = 1200 bytes. Exactly 1200 free still counts as short and 1201 is enough;
// the -1 of an unknown drive falls on the short side too.
TEST(FreeSpaceTest, FreeSpaceMustExceedTheFactorTimesTheSize) {
  struct Case {
    double free_bytes;
    bool is_short;
  } cases[] = {{1000, true}, {1200, true}, {1201, false}, {-1, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(SpaceIsShort(c.free_bytes, 300, 4), c.is_short) << c.free_bytes;
  }
}

TEST(FreeSpaceTest, TheDriveIsThePathsLetterFromAToNElseTheCurrentOne) {
  struct Case {
    std::string path;
    // Counts from A as 1, so N is 14; 0 stands for the current drive and also covers letters past
    // N, paths without a letter and the empty path.
    int drive_number;
  } cases[] = {{"A:\\X.ZIP", 1}, {"d:\\x.zip", 4}, {"N:\\X.ZIP", 14}, {"O:\\X.ZIP", 0},
               {"Z:\\X.ZIP", 0}, {"\\X.ZIP", 0},   {"X.ZIP", 0},      {"", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(SpaceDriveNumber(c.path), c.drive_number) << c.path;
  }
}

TEST_F(ExtractionTest, AMissingFileHasSizeZeroAndIsNeverShortOfSpace) {
  RunContext& run = Upload("GAME.ZIP", std::string(300, 'a'));
  EXPECT_EQ(FileSizeOf(run, "C:\\UP\\GAME.ZIP"), 300);
  EXPECT_EQ(FileSizeOf(run, "C:\\UP\\NOSUCH.ZIP"), 0);
  // Size 0 times 4 needs 0 bytes, which any free space on C: exceeds.
  EXPECT_FALSE(ShortOfSpace(run, "C:\\UP\\NOSUCH.ZIP", 4));
}

// Unpacking for the scan: only an archiver that ran to its end with exit code 0, into an empty
// directory, leaving only plain names, lets the scan go ahead.
TEST_F(ExtractionTest, UnpackingForTheScanFailsClosed) {
  const std::string writes_game = test::ScriptedPrograms::WritesFiles({{"", {"GAME.EXE"}}});
  struct Case {
    std::string what;
    bool install;
    // Shell lines the scripted archiver runs. In the cases with odd member names, $t is the host
    // directory behind the target, so the file lands there under a name DOS would not allow.
    std::string body;
    int exit_code;
    bool executable;
    std::string left_over;  // already in the work directory
    bool unpacks;
    std::string cause;  // "" when it unpacks
  } cases[] = {
      {"clean unpack", true, writes_game, 0, true, "", true, ""},
      {"not on the PATH", false, "", 0, true, "", false,
       "Pkunzip.exe was not found in the DOS PATH"},
      {"refused", true, "", 0, false, "", false, "could not be started (DOS error 5)"},
      {"killed", true, "kill -KILL $$", 0, true, "", false, "ended abnormally (kind 2)"},
      {"exit code", true, "", 3, true, "", false, "Pkunzip.exe ended with exit code 3"},
      {"leftover", true, writes_game, 0, true, "EICAR.COM", false, "is not empty"},
      {"hidden leftover", true, writes_game, 0, true, ".E.COM", false, "is not empty"},
      {"member with a blank", true, "t=$(host_of \"$last\"); printf x > \"$t/Y C:\\\\BBS X.ZIP\"",
       0, true, "", false, "has a name that is not a plain DOS name"},
      {"member climbing out", true, "t=$(host_of \"$last\"); printf x > \"$t/..\\\\E.COM\"", 0,
       true, "", false, "has a name that is not a plain DOS name"},
      {"member with a leading dot", true, "t=$(host_of \"$last\"); printf x > \"$t/.E.COM\"", 0,
       true, "", false, "has a name that is not a plain DOS name"},
      {"long member name", true,
       "t=$(host_of \"$last\"); printf x > \"$t/" + std::string(200, 'N') + ".ZIP\"", 0, true, "",
       false, "has a name that is not a plain DOS name"},
  };
  for (const Case& c : cases) {
    test::ChecksHarness h;
    if (c.install) h.programs.Install("PKUNZIP.EXE", c.exit_code, c.body);
    if (!c.executable) {
      // Without the execute bit the program is still found on the PATH but cannot be started,
      // which sets this case apart from the missing one.
      std::filesystem::permissions(h.f.drive.HostPath("BIN/PKUNZIP.EXE"),
                                   std::filesystem::perms::owner_read);
    }
    RunContext& run = h.Upload("GAME.ZIP");
    run.UploadNotArchive = false;
    h.f.drive.MakeDir("UP/$VSCAN$");
    if (!c.left_over.empty()) h.f.drive.WriteFile("UP/$VSCAN$/" + c.left_over, "left");

    const bool unpacked =
        UnpackForScan(run, "C:\\UP\\GAME.ZIP", "C:\\UP\\$VSCAN$", UnpackInto::kEmptyDir);

    EXPECT_EQ(unpacked, c.unpacks) << c.what;
    // The return value, Unverified, RunOk and the "All Done!" on the screen must agree in each
    // case; a failure that changed only some of them could let the scan go ahead.
    EXPECT_EQ(run.Unverified, !c.unpacks) << c.what;
    EXPECT_EQ(run.RunOk, c.unpacks) << c.what;
    EXPECT_EQ(h.f.ScreenText(21).find("All Done!") != std::string::npos, c.unpacks)
        << c.what << ": " << h.f.ScreenText(21);
    if (!c.unpacks) {
      EXPECT_NE(h.f.Log().find(c.cause), std::string::npos) << c.what << h.f.Log();
      EXPECT_NE(h.f.ErrorFile().find(" [Not Verified] GAME.ZIP: UnCompressing"), std::string::npos)
          << c.what << h.f.ErrorFile();
    }
    // The upload itself stays untouched whether or not it unpacks.
    EXPECT_EQ(h.f.File("UP/GAME.ZIP"), "PK-data") << c.what;
    // A leftover is never unpacked over.
    EXPECT_EQ(h.programs.Calls().empty(), !c.left_over.empty() || !c.install || !c.executable)
        << c.what;
  }
}

TEST_F(ExtractionTest, AWorkDirectoryTooLongForTheTailIsNeverCutToTheUploadDirectory) {
  // Cut at 126 characters, the target would be C:\UP\ itself, where the board's files lie.
  programs.Install("PKUNZIP.EXE", 0, test::ScriptedPrograms::WritesFiles({{"", {"DIR1"}}}));
  RunContext& run = Upload("GAME.ZIP");
  run.UploadNotArchive = false;
  // The tail comes to 135 characters: 4 for " -O ", 14 for the archive, a blank, and 116 for this
  // directory. That is over 126.
  const std::string work_dir = "C:\\UP\\" + std::string(110, 'W');
  // The directory exists, so its length is the only reason left to refuse.
  f.drive.MakeDir("UP/" + std::string(110, 'W'));
  // DIR1 is the name the scripted archiver would write. Its content is taken before the call and
  // compared afterwards, which shows that nothing was unpacked into the upload directory.
  const std::string dir_file = f.File("UP/DIR1");

  EXPECT_FALSE(UnpackForScan(run, "C:\\UP\\GAME.ZIP", work_dir, UnpackInto::kEmptyDir));

  EXPECT_TRUE(programs.Calls().empty());
  EXPECT_TRUE(run.Unverified);
  EXPECT_EQ(f.File("UP/DIR1"), dir_file);
  EXPECT_NE(f.ErrorFile().find("[Error=8]  [DOS Report] Command line too long: Pkunzip.exe"),
            std::string::npos)
      << f.ErrorFile();
}

}  // namespace
}  // namespace kelvane::scanner
