// GIF compression: the utility's tail and directory, the " -o" rule, the size lines written
// straight into the log, 2JPG's new name, and a utility that fails or is missing.

#include "scanner/transforms/gif_compression.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/scanner/transform_harness.h"

namespace kelvane::scanner {
namespace {

using test::Cc;

// The signature is 6 bytes and the filler 994. The signature at the front also lets a test tell an
// untouched GIF from a rewritten one.
const std::string kGif = "GIF89a" + std::string(994, 'g');  // 1000 bytes

// Runs the GIF stage on PIC.GIF (1000 bytes) with the utility `utility` in C:\BIN.
RunContext& CompressWith(test::TransformHarness& h, const std::string& utility,
                         const std::string& switches, int exit_code, const std::string& body) {
  // The switch, utility and switches are set before the upload, as in the other tests, so that the
  // run starts with them.
  h.f.tree.config.GifCompression = true;
  // The directory is given in lower case on purpose: a DOS path has to be found whatever its case.
  h.f.tree.config.GifUtility = "c:\\bin\\" + utility;
  h.f.tree.config.GifSwitches = switches;
  h.programs.Install(utility, exit_code, body);
  RunContext& run = h.RemoteUpload("PIC.GIF", kGif);
  // The stage trusts this flag. Gif2JpgMode is left alone by this helper, and the 2JPG.EXE rows
  // that come through here still get 2JPG's treatment.
  run.UploadIsGif = true;
  CompressGif(run);
  return run;
}

// Only a lower-case o counts: "/o /t -9 -b" has one and stays as it is, "-O" has none and becomes
// "-O -o". Empty switches still get the option. For 2JPG.EXE "-q" is passed on unchanged.
TEST(GifSwitchesTest, OIsAddedWhenNoLowerCaseOIsThereExceptFor2Jpg) {
  struct Case {
    std::string utility;
    std::string switches;
    std::string args;
  } cases[] = {
      {"GIFLITE.EXE", "/o /t -9 -b", "/o /t -9 -b PIC.GIF"},
      {"GIFLITE.EXE", "-q", "-q -o PIC.GIF"},
      {"GIFLITE.EXE", "-O", "-O -o PIC.GIF"},
      {"GIFLITE.EXE", "", "-o PIC.GIF"},
      {"2JPG.EXE", "-q", "-q PIC.GIF"},
  };
  for (const Case& c : cases) {
    test::TransformHarness h;
    // The utility does nothing here, since only its arguments matter. The GIF is left at its old
    // size.
    RunContext& run = CompressWith(h, c.utility, c.switches, 0, "");
    const auto calls = h.programs.CallsOf(c.utility);
    // The first call is read below, so any other count has to end the test here.
    ASSERT_EQ(calls.size(), 1u) << c.switches;
    EXPECT_EQ(calls[0].args, c.args) << c.switches;
    // The bare name is given, so the utility runs in the upload's directory.
    EXPECT_EQ(calls[0].cwd, h.programs.HostDir("UP")) << c.switches;
    // The expected text is built from the run's switches as the stage left them, so an added -o
    // must have been stored there as well. The blank in front belongs to the tail.
    EXPECT_EQ(run.ExtParams, " " + run.cfg.GifSwitches.str() + " PIC.GIF") << c.switches;
  }
}

// The outcome is judged by sizes, not by the exit code, which is 0 in each row. Five bytes written
// over the 1000 give "  1000" and "     5", both padded to six places. An equal size means that
// nothing was gained. For 2JPG the second size is that of PIC.JPG, "jpeg" being 4 bytes, and an
// absent or empty JPEG leaves the GIF as the upload.
TEST(GifCompressionTest, TheSizesBeforeAndAfterGoStraightIntoTheLog) {
  struct Case {
    const char* why;
    std::string utility;
    std::string body;
    std::string upload_name;
    std::string size_line;
  } cases[] = {
      {"smaller", "GIFLITE.EXE", "printf 12345 > \"$last\"", "PIC.GIF",
       "  " + Cc(2) + "PIC.GIF" + Cc(4) + " Compressed from " + Cc(4) + "  1000" + Cc(0) +
           " bytes " + Cc(4) + "To " + Cc(2) + "     5" + Cc(0) + " bytes"},
      {"unchanged", "GIFLITE.EXE", "", "PIC.GIF",
       Cc(4) + "  Unable to Compress " + Cc(2) + "PIC.GIF" + Cc(4) +
           " File may already be compressed"},
      {"2JPG wrote a JPEG", "2JPG.EXE", "printf jpeg > PIC.JPG", "PIC.JPG",
       "  " + Cc(2) + "PIC.JPG" + Cc(4) + " Compressed from " + Cc(4) + "  1000" + Cc(0) +
           " bytes " + Cc(4) + "To " + Cc(2) + "     4" + Cc(0) + " bytes"},
      // The listing must name a file that is there: without a JPEG the upload is the GIF.
      {"2JPG wrote nothing", "2JPG.EXE", "", "PIC.GIF",
       Cc(2) + "  PIC.GIF" + Cc(4) + " Not Compressed. It may not be a GIF."},
      {"2JPG wrote an empty file", "2JPG.EXE", ": > PIC.JPG", "PIC.GIF",
       Cc(2) + "  PIC.GIF" + Cc(4) + " Not Compressed. It may not be a GIF."},
  };
  for (const Case& c : cases) {
    test::TransformHarness h;
    // With the caller's log copy switched on, the two logs can be compared: the "Executed" line
    // must reach both, the size line just one.
    h.f.tree.config.UserMsgLog = true;
    h.f.tree.config.UserMsgFile = "USER1.MSG";
    RunContext& run = CompressWith(h, c.utility, "-q", 0, c.body);

    EXPECT_EQ(run.UploadName, c.upload_name) << c.why;
    EXPECT_EQ(h.StageLog(), Cc(1) + "  GIF Compression Utility Executed on " + Cc(2) +
                                "PIC.GIF\r\n" + c.size_line + "\r\n")
        << c.why;
    // The size line goes to the log only, never into the caller's copy.
    const std::string copy = h.f.File("BBS/GFILES/USER1.MSG");
    // The copy begins with a header that is not under test. The marker searched for is 21
    // characters long, 19 of text plus CR and LF, so the comparison starts right behind it.
    EXPECT_EQ(copy.substr(copy.find(" File Description: \r\n") + 21),
              Cc(1) + "  GIF Compression Utility Executed on " + Cc(2) + "PIC.GIF\r\n")
        << c.why;
    // Only "smaller" begins with an s. That file is 5 bytes long, so taking 6 returns all of it.
    // In the other rows the GIF is still in place, even after 2JPG has written a JPEG and the
    // upload's name has moved on to it.
    EXPECT_EQ(h.f.File("UP/PIC.GIF").substr(0, 6), c.why[0] == 's' ? "12345" : "GIF89a") << c.why;
    EXPECT_EQ(h.Activity(), " All Done!") << c.why;
    EXPECT_EQ(h.CallerText("Thank You...\r\n"),
              "<6> Compressing <7>PIC.GIF<3> Please Wait... Thank You...\r\n")
        << c.why;
    // Columns 4 to 26 are 23 cells, exactly the length of the label.
    EXPECT_EQ(h.f.ScreenText(2, 4, 26), "Compressing GIF Upload!") << c.why;
    EXPECT_EQ(h.LabelAttr(2), test::kGreyOnBlue) << c.why;
    EXPECT_EQ(run.StageRow, 4) << c.why;
    // Failing to make the file smaller is no error, so the run stays good in each row.
    EXPECT_TRUE(run.RunOk) << c.why;
  }
}

// Two kinds of failure are told apart in the log. A utility that started and went wrong has its
// "Executed" line followed by the returned code; one that could not be started has a single
// "Failed" line, and the reason goes into the error file. A crash is logged as 512 although the
// script's status is 0, so it cannot pass for success.
TEST(GifCompressionTest, AUtilityThatFailsOrCannotStartIsLoggedAndTheUploadStays) {
  struct Case {
    const char* why;
    std::string utility;  // configured
    int exit_code;
    std::string body;
    std::string log;
    std::string entry;
  } cases[] = {
      {"non-zero status", "C:\\BIN\\2JPG.EXE", 2, "printf jpeg > PIC.JPG",
       Cc(1) + "  GIF Compression Utility Executed on " + Cc(2) + "PIC.GIF\r\n" + Cc(8) +
           "  Your GifUtility returned an error [2]\r\n",
       ""},
      {"crashed", "C:\\BIN\\2JPG.EXE", 0, test::kCrashes,
       Cc(1) + "  GIF Compression Utility Executed on " + Cc(2) + "PIC.GIF\r\n" + Cc(8) +
           "  Your GifUtility returned an error [512]\r\n",
       ""},
      {"missing", "C:\\BIN\\NOPE.EXE", 0, "",
       Cc(7) + "  GIF Compression Utility Failed to Executed on " + Cc(2) + "PIC.GIF\r\n",
       "[Error=2]  [C:\\BIN\\NOPE.EXE]"},
      // A name without drive and backslash would start the upload directory's own 2JPG.EXE.
      {"relative", "2JPG.EXE", 0, "",
       Cc(7) + "  GIF Compression Utility Failed to Executed on " + Cc(2) + "PIC.GIF\r\n",
       "[Error=2]  [2JPG.EXE]"},
  };
  for (const Case& c : cases) {
    test::TransformHarness h;
    h.f.tree.config.GifCompression = true;
    h.f.tree.config.GifUtility = c.utility;
    // The working utility is in C:\BIN in each row, so the last two rows fail because of the
    // configured path and not because there is no program.
    h.programs.Install("2JPG.EXE", c.exit_code, c.body);
    // This decoy leaves a file as its trace if it is started from the upload's directory.
    h.f.drive.WriteFile("UP/2JPG.EXE", "#!/bin/sh\ntouch UPLOADED-RAN\n");
    // The decoy must be executable. Otherwise it could not run in any case, and the missing trace
    // file would prove nothing.
    std::filesystem::permissions(h.f.drive.HostPath("UP/2JPG.EXE"),
                                 std::filesystem::perms::owner_all);
    RunContext& run = h.RemoteUpload("PIC.GIF", kGif);
    run.UploadIsGif = true;
    run.Gif2JpgMode = true;

    CompressGif(run);

    EXPECT_EQ(h.StageLog(), c.log) << c.why;
    if (!c.entry.empty()) {
      EXPECT_NE(h.f.ErrorFile().find(c.entry), std::string::npos) << c.why << h.f.ErrorFile();
    }
    // In the first row PIC.JPG has been written, but the non-zero status outweighs it and the
    // upload keeps its GIF name.
    EXPECT_EQ(run.UploadName, "PIC.GIF") << c.why;
    EXPECT_EQ(h.f.File("UP/PIC.GIF"), kGif) << c.why;
    EXPECT_FALSE(h.f.drive.Exists("UP/UPLOADED-RAN")) << c.why;
    EXPECT_EQ(h.LabelAttr(2), test::kRedOnBlue) << c.why;
    EXPECT_EQ(run.StageRow, 4) << c.why;
    EXPECT_EQ(h.Activity(), " All Done!") << c.why;
    EXPECT_NE(h.CallerText("Thank You...\r\n").find(" Thank You...\r\n"), std::string::npos)
        << c.why;
    // A failed compression leaves a usable GIF, so the run goes on. A failed conversion, in
    // contrast, clears RunOk.
    EXPECT_TRUE(run.RunOk) << c.why;
  }
}

// The name is checked before the start because 2JPG picks its output name itself and would write
// over the other file. DOS names ignore case, so pic.jpg on the host takes PIC.JPG just as well,
// and a directory takes it too.
TEST(GifCompressionTest, With2JpgATakenJpegNameStartsNothingAndChangesNothing) {
  // Another caller's picture under the name 2JPG would write, in whatever case the host has
  // it, or something else of that name.
  struct Case {
    const char* why;
    std::string taken;  // host path below C:
    bool directory;
  } cases[] = {
      {"another caller's PIC.JPG", "UP/PIC.JPG", false},
      {"a lower-case pic.jpg", "UP/pic.jpg", false},
      {"a directory PIC.JPG", "UP/PIC.JPG", true},
  };
  for (const Case& c : cases) {
    test::TransformHarness h;
    h.f.tree.config.GifCompression = true;
    h.f.tree.config.GifUtility = "C:\\BIN\\2JPG.EXE";
    // If it were started, this script would replace the other caller's picture, and the tree
    // comparison would show it.
    h.programs.Install("2JPG.EXE", 0, "printf jpeg > PIC.JPG");
    RunContext& run = h.RemoteUpload("PIC.GIF", kGif);
    if (c.directory) {
      std::filesystem::create_directories(h.f.drive.HostPath(c.taken));
    } else {
      h.f.drive.WriteFile(c.taken, "another caller's JPEG");
    }
    run.UploadIsGif = true;
    run.Gif2JpgMode = true;
    // The snapshot includes the taken name, whether it is a file or a directory.
    const auto before = h.Tree();

    CompressGif(run);

    EXPECT_TRUE(h.programs.Calls().empty()) << c.why;
    EXPECT_EQ(h.Tree(), before) << c.why;
    EXPECT_EQ(run.UploadName, "PIC.GIF") << c.why;
    EXPECT_EQ(h.StageLog(), Cc(2) +
                                "  C:\\UP\\PIC.GIF was not compressed. C:\\UP\\PIC.JPG "
                                "already exists\r\n")
        << c.why;
    EXPECT_EQ(h.Activity(), "C:\\UP\\PIC.JPG already exists, PIC.GIF is not compressed") << c.why;
    // Skipped like the conversion's skip: no stage label, nothing sent, the run goes on.
    EXPECT_EQ(run.StageRow, 2) << c.why;
    EXPECT_TRUE(run.RunOk) << c.why;
    EXPECT_EQ(run.ScanExitCode, 0) << c.why;
  }
}

// The GIF itself can be processed, but the upload could not be listed under the JPEG name
// afterwards. The run is therefore skipped before the utility starts, with its name and row
// unchanged.
TEST(GifCompressionTest, With2JpgAnUploadWithoutAJpegNameStartsNothing) {
  test::TransformHarness h;
  h.f.tree.config.GifCompression = true;
  h.f.tree.config.GifUtility = "C:\\BIN\\2JPG.EXE";
  h.programs.Install("2JPG.EXE", 0);
  RunContext& run = h.Upload("AB.G", kGif);
  run.UploadIsGif = true;
  run.Gif2JpgMode = true;

  CompressGif(run);

  EXPECT_TRUE(h.programs.Calls().empty());
  EXPECT_EQ(run.UploadName, "AB.G");
  EXPECT_EQ(h.StageLog(), Cc(2) +
                              "  C:\\UP\\AB.G was not compressed. Its JPEG name is no DOS "
                              "file name\r\n");
  EXPECT_EQ(run.StageRow, 2);
  EXPECT_TRUE(run.RunOk);
}

TEST(GifCompressionTest, TooLittleRoomStartsNothingAndSetsExitCode31) {
  test::TransformHarness h;
  h.f.tree.config.GifCompression = true;
  h.f.tree.config.GifUtility = "C:\\BIN\\GIFLITE.EXE";
  // The utility would succeed, so an empty call list can only come from the space check.
  h.programs.Install("GIFLITE.EXE", 0);
  RunContext& run = h.Upload("PIC.GIF", "GIF89a");
  run.UploadIsGif = true;
  // Drive N: is not mapped: DOS reports -1 bytes free there, which is never enough.
  run.UploadDir = "N:\\UP\\";

  CompressGif(run);

  EXPECT_TRUE(h.programs.Calls().empty());
  // The exit code alone carries this outcome: RunOk stays true and no label row is used.
  EXPECT_EQ(run.ScanExitCode, 31);
  // The free space itself moves with whatever else writes to the disk; its form does not.
  const std::string first = Cc(8) + "  Not enough drive space to Process " + Cc(2) + "PIC.GIF" +
                            Cc(8) + "at this time.\r\n" + Cc(2) + "  Current Drive Space=";
  const std::string log = h.StageLog();
  // The text behind this prefix is cut off next, which makes sense only if the prefix matched.
  ASSERT_EQ(log.substr(0, first.size()), first);
  const std::string free = log.substr(first.size());
  // Three characters are at least one digit plus CR and LF. The check also keeps size() - 2 below
  // from wrapping round.
  ASSERT_GE(free.size(), 3u);
  EXPECT_EQ(free.substr(free.size() - 2), "\r\n");
  // The first character that is no digit must be the CR, so the number has neither sign nor blanks
  // nor separators.
  EXPECT_EQ(free.find_first_not_of("0123456789"), free.size() - 2) << free;
  EXPECT_EQ(h.Activity(), "Not enough drive space to process PIC.GIF");
  EXPECT_EQ(run.StageRow, 2);
  EXPECT_TRUE(run.RunOk);
}

// A GIF of 235 GB, sparse: three times its size is far more than the disk holds, so nothing
// starts. Seen modulo 4 GiB it would be 3 GB, which would pass.
TEST(GifCompressionTest, TheSpaceCheckSeesAGifOfHundredsOfGigabytesWhole) {
  // Three times this size is 705,000,000,000 bytes. Cut to 32 bits, the size would lose 54 times
  // 4,294,967,296 and become 3,071,766,016, and three times that is only about 9.2 GB. The size
  // has to stay in a 64-bit type through the whole calculation.
  constexpr std::uintmax_t kSize = 235'000'000'000;
  test::TransformHarness h;
  h.f.tree.config.GifCompression = true;
  h.f.tree.config.GifUtility = "C:\\BIN\\GIFLITE.EXE";
  h.programs.Install("GIFLITE.EXE", 0);
  RunContext& run = h.Upload("PIC.GIF", "GIF89a");
  run.UploadIsGif = true;
  std::error_code error;
  // The overload with an error code does not throw, so a file system without room for such a file
  // leads to a skipped test and not to a failed one.
  std::filesystem::resize_file(h.f.drive.HostPath("UP/PIC.GIF"), kSize, error);
  if (error) GTEST_SKIP() << "the file system cannot hold a sparse file of 235 GB";
  const std::filesystem::space_info space = std::filesystem::space(h.f.drive.HostPath("UP"));
  // On a disk with more than 705 GB available the check would rightly pass and the utility would
  // start, so there is nothing to test.
  if (space.available > 3 * kSize) GTEST_SKIP() << "the disk holds three such files";

  CompressGif(run);

  EXPECT_TRUE(h.programs.Calls().empty());
  EXPECT_EQ(run.ScanExitCode, 31);
  EXPECT_EQ(h.Activity(), "Not enough drive space to process PIC.GIF");
  // The full size is still there, so the refusal neither cut nor replaced the file.
  EXPECT_EQ(std::filesystem::file_size(h.f.drive.HostPath("UP/PIC.GIF")), kSize);
}

TEST(GifCompressionTest, ALogThatCannotBeOpenedLosesOnlyTheSizeLine) {
  test::TransformHarness h;
  h.f.tree.config.GifCompression = true;
  h.f.tree.config.GifUtility = "C:\\BIN\\GIFLITE.EXE";
  h.programs.Install("GIFLITE.EXE", 0, "printf 1 > \"$last\"");
  RunContext& run = h.Upload("PIC.GIF", kGif);
  run.UploadIsGif = true;
  // Only this run's log path is changed, after the upload is set up. Its directory does not exist,
  // so the log cannot be created either.
  run.cfg.LogFile = "C:\\NODIR\\SYSOP.LOG";

  CompressGif(run);

  EXPECT_NE(h.f.ErrorFile().find("[Error=2]  [LogFile] Opening C:\\NODIR\\SYSOP.LOG"),
            std::string::npos)
      << h.f.ErrorFile();
  // The grey label and the usual closing text show that the compression counts as done. Losing the
  // log line is reported in the error file and does not turn the stage into a failure.
  EXPECT_EQ(h.LabelAttr(2), test::kGreyOnBlue);
  EXPECT_EQ(h.Activity(), " All Done!");
}

// Each pass fails exactly one condition: first a GIF with the switch off, then another kind of
// upload with the switch on.
TEST(GifCompressionTest, NothingHappensWithTheSwitchOffOrForAnotherUpload) {
  for (const bool on : {false, true}) {
    test::TransformHarness h;
    h.f.tree.config.GifCompression = on;
    h.f.tree.config.GifUtility = "C:\\BIN\\GIFLITE.EXE";
    h.programs.Install("GIFLITE.EXE", 0);
    // Both uploads have the same GIF bytes, so in the second pass it is the flag, not the content,
    // that stops the stage.
    RunContext& run = h.Upload(on ? "GAMES.ZIP" : "PIC.GIF", kGif);
    run.UploadIsGif = !on;
    // Row 2 is where the stage label would appear and row 21 holds the activity text; either would
    // change if the stage began.
    const std::string screen = h.f.ScreenText(2) + h.f.ScreenText(21);
    CompressGif(run);
    EXPECT_TRUE(h.programs.Calls().empty()) << on;
    EXPECT_EQ(h.StageLog(), "") << on;
    EXPECT_EQ(h.f.ScreenText(2) + h.f.ScreenText(21), screen) << on;
  }
}

}  // namespace
}  // namespace kelvane::scanner
