// The board's comment in ZIP and ARJ uploads: ComntDir.Lst, the comment programs' tails, the
// texts on every sink, and what a failing or missing program leaves.

#include "scanner/transforms/comments.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scanner/transform_harness.h"

namespace kelvane::scanner {
namespace {

using test::Cc;

// The fixture is itself a harness, so its tests use the drive, programs and log directly. The
// table tests build a harness of their own for each case and therefore set up every option they
// need, as this constructor's settings do not reach them.
class CommentsTest : public ::testing::Test, public test::TransformHarness {
 protected:
  CommentsTest() {
    f.tree.config.BoardName = "The Board";
    f.tree.config.ZipComments = true;
    // Written in lower case on purpose: the run is expected to record the program in upper case.
    f.tree.config.ZipCommentProgram = "c:\\bin\\zn.exe";
    f.tree.config.ZipCommentSwitches = "-zC:\\KELVANE\\BBS_AD.TXT";
    f.tree.config.ArjComments = true;
    f.tree.config.ArjCommentFile = "BBS_AD.TXT";
    // Listed in lower case: the lines are upper-cased before they are compared.
    f.drive.WriteFile("KELVANE/COMNTDIR.LST", "C:\\OTHER\\\r\nc:\\up\\\r\n");
  }
};

TEST_F(CommentsTest, AZipCommentIsAddedByTheConfiguredProgramWithTheArchivesPath) {
  programs.Install("ZN.EXE", 0);
  RunContext& run = RemoteUpload("GAMES.ZIP", "PK");
  const std::string row2 = f.ScreenText(2);

  EXPECT_TRUE(AddZipComment(run, run.UploadDir, run.UploadName));

  const auto calls = programs.CallsOf("ZN.EXE");
  ASSERT_EQ(calls.size(), 1u);
  // The configured switches come first, then the archive's full path, joined from the upload
  // directory and name.
  EXPECT_EQ(calls[0].args, "-zC:\\KELVANE\\BBS_AD.TXT C:\\UP\\GAMES.ZIP");
  EXPECT_EQ(run.ExtProgram, "C:\\BIN\\ZN.EXE");
  EXPECT_EQ(run.ExtParams, "-zC:\\KELVANE\\BBS_AD.TXT C:\\UP\\GAMES.ZIP");
  EXPECT_EQ(StageLog(), Cc(9) + "  ZIPLogo successfully added to " + Cc(2) + "GAMES.ZIP\r\n");
  // The activity text is plain, while the caller's version below carries colour markers around the
  // same words.
  EXPECT_EQ(Activity(), "Adding \"The Board\" ZIPComment to - GAMES.ZIP");
  EXPECT_EQ(CallerText("GAMES.ZIP\r\n"),
            "<1>Adding <7>\"The Board<7>\"<1> ZIPComment to - <7>GAMES.ZIP\r\n");
  EXPECT_EQ(f.ScreenText(2, 4, 26), "Adding Archive Comments");
  EXPECT_EQ(LabelAttr(2), test::kGreyOnBlue);
  // Two rows further than the start, since a stage that does not apply leaves it at 2.
  EXPECT_EQ(run.StageRow, 4);
  EXPECT_EQ(f.ErrorFile(), "");
  EXPECT_TRUE(run.RunOk);
}

TEST_F(CommentsTest, AZipCommentProgramThatFailsIsReportedAndTheRunGoesOn) {
  struct Case {
    const char* why;
    std::string program;
    int exit_code;
    std::string body;
    // Text expected somewhere in the error file. The tag differs by cause: KP when the program ran
    // and failed, DE when it could not be started.
    std::string entry;
    std::int32_t exit;
  } cases[] = {
      {"non-zero status", "C:\\BIN\\ZN.EXE", 3, "", "[Error=3]  [ZIPcomment/KP] C:\\BIN\\ZN.EXE",
       3},
      {"crashed", "C:\\BIN\\ZN.EXE", 0, test::kCrashes,
       "[Error=512]  [ZIPcomment/KP] C:\\BIN\\ZN.EXE", 512},
      {"missing", "C:\\BIN\\NOPE.EXE", 0, "", "[Error=2]  [ZIPcomment/DE] C:\\BIN\\NOPE.EXE", 2},
      // Without a drive and a backslash the program would be looked for in the current
      // directory, which is the upload's here; a ZN.EXE waits there.
      {"relative", "ZN.EXE", 0, "", "[Error=2]  [ZIPcomment/DE] ZN.EXE", 2},
  };
  for (const Case& c : cases) {
    // A new harness for each case keeps the error file, log and screen of one failure out of the
    // next.
    test::TransformHarness h;
    h.f.tree.config.ZipComments = true;
    h.f.tree.config.ZipCommentProgram = c.program;
    h.f.tree.config.ZipCommentSwitches = "-zC:\\KELVANE\\BBS_AD.TXT";
    h.f.drive.WriteFile("KELVANE/COMNTDIR.LST", "C:\\UP\\\r\n");
    h.programs.Install("ZN.EXE", c.exit_code, c.body);
    // A decoy in the upload directory that leaves a file behind if it is ever run. An uploader
    // could otherwise have a program of his own started by giving it the right name.
    h.f.drive.WriteFile("UP/ZN.EXE", "#!/bin/sh\ntouch UPLOADED-RAN\n");
    // Without execute permission the decoy could not run anyway, and its missing trace would prove
    // nothing.
    std::filesystem::permissions(h.f.drive.HostPath("UP/ZN.EXE"),
                                 std::filesystem::perms::owner_all);
    RunContext& run = h.Upload("GAMES.ZIP", "PK");
    // Makes the decoy's directory the current one, where a bare program name would be found first.
    run.dos.ChangeDirectory("C:\\UP");

    EXPECT_FALSE(AddZipComment(run, run.UploadDir, run.UploadName)) << c.why;

    EXPECT_NE(h.f.ErrorFile().find(c.entry), std::string::npos) << c.why << h.f.ErrorFile();
    EXPECT_EQ(run.ScanExitCode, c.exit) << c.why;
    EXPECT_EQ(h.StageLog(), "") << c.why;
    EXPECT_EQ(h.LabelAttr(2), test::kRedOnBlue) << c.why;
    // The stage has used its screen rows even though it failed, so the next one must start below
    // them.
    EXPECT_EQ(run.StageRow, 4) << c.why;
    EXPECT_TRUE(run.RunOk) << c.why;
    EXPECT_FALSE(h.f.drive.Exists("UP/UPLOADED-RAN")) << c.why;
  }
}

// The directory must be listed exactly, with its closing backslash: "C:\UP" does not match
// "C:\UP\".
TEST_F(CommentsTest, OnlyUploadsOfTheRightKindInAListedDirectoryGetAComment) {
  struct Case {
    const char* why;
    std::string upload;
    std::string list;  // empty: no ComntDir.Lst
    bool zip_on;
    bool arj_on;
  } cases[] = {
      {"directory not listed", "GAMES.ZIP", "C:\\OTHER\\\r\n", true, true},
      {"listed without its backslash", "GAMES.ZIP", "C:\\UP\r\n", true, true},
      {"no list", "GAMES.ZIP", "", true, true},
      {"ZIP comments off", "GAMES.ZIP", "C:\\UP\\\r\n", false, true},
      {"ARJ comments off", "GAMES.ARJ", "C:\\UP\\\r\n", true, false},
      {"neither kind", "GAMES.LZH", "C:\\UP\\\r\n", true, true},
  };
  for (const Case& c : cases) {
    test::TransformHarness h;
    h.f.tree.config.ZipComments = c.zip_on;
    h.f.tree.config.ZipCommentProgram = "C:\\BIN\\ZN.EXE";
    h.f.tree.config.ArjComments = c.arj_on;
    if (!c.list.empty()) h.f.drive.WriteFile("KELVANE/COMNTDIR.LST", c.list);
    h.programs.Install("ZN.EXE", 0);
    h.programs.Install("ARJ.EXE", 0);
    RunContext& run = h.Upload(c.upload, "archive");
    // Taken before the calls, so that any label or status text drawn by a stage that should not
    // run shows up as a difference.
    const std::string screen = h.f.ScreenText(2) + h.f.ScreenText(21);

    // Both functions are tried on every upload, so each must also refuse the other's kind of
    // archive while its own option is on.
    EXPECT_FALSE(AddZipComment(run, run.UploadDir, run.UploadName)) << c.why;
    EXPECT_FALSE(AddArjComment(run, run.UploadDir, run.UploadName)) << c.why;

    EXPECT_TRUE(h.programs.Calls().empty()) << c.why;
    EXPECT_EQ(h.f.ScreenText(2) + h.f.ScreenText(21), screen) << c.why;
    EXPECT_EQ(h.StageLog(), "") << c.why;
    // No row is used up by a stage that had nothing to do.
    EXPECT_EQ(run.StageRow, 2) << c.why;
  }
}

TEST_F(CommentsTest, AnArjCommentFileWithoutADriveIsTheUploadDirectorysOwn) {
  // A bare file name is completed with the upload directory, and a path with a drive is left
  // alone.
  struct Case {
    std::string configured;
    std::string comment_path;
  } cases[] = {
      {"BBS_AD.TXT", "C:\\UP\\BBS_AD.TXT"},
      {"C:\\KELVANE\\BBS_AD.TXT", "C:\\KELVANE\\BBS_AD.TXT"},
  };
  for (const Case& c : cases) {
    test::TransformHarness h;
    h.f.tree.config.BoardName = "The Board";
    h.f.tree.config.ArjComments = true;
    h.f.tree.config.ArjCommentFile = c.configured;
    h.f.drive.WriteFile("KELVANE/COMNTDIR.LST", "C:\\UP\\\r\n");
    h.programs.Install("ARJ.EXE", 0);
    RunContext& run = h.RemoteUpload("GAMES.ARJ", "arj");

    EXPECT_TRUE(AddArjComment(run, run.UploadDir, run.UploadName)) << c.configured;

    const auto calls = h.programs.CallsOf("ARJ.EXE");
    ASSERT_EQ(calls.size(), 1u) << c.configured;
    // The program sees one blank after the command letter, while the tail recorded in the run
    // below has two.
    EXPECT_EQ(calls[0].args, "c C:\\UP\\GAMES.ARJ -z" + c.comment_path) << c.configured;
    EXPECT_EQ(run.ExtParams, "c  C:\\UP\\GAMES.ARJ -z" + c.comment_path) << c.configured;
    // The completed path is written back into the run's own configuration, so later readers see
    // the full name.
    EXPECT_EQ(run.cfg.ArjCommentFile, c.comment_path) << c.configured;
    EXPECT_EQ(h.StageLog(), Cc(9) + "  ARJLogo successfully added to " + Cc(2) + "GAMES.ARJ\r\n")
        << c.configured;
    EXPECT_EQ(h.Activity(), "Adding \"The Board\" ARJComment to - GAMES.ARJ") << c.configured;
    EXPECT_EQ(h.CallerText("GAMES.ARJ\r\n"),
              "<1>Adding <7>\"The Board<7>\"<1> ARJComment to - <7>GAMES.ARJ\r\n")
        << c.configured;
    EXPECT_EQ(h.LabelAttr(2), test::kGreyOnBlue) << c.configured;
    EXPECT_EQ(run.StageRow, 4) << c.configured;
  }
}

// A failing ARJ only costs the comment, but one that cannot be found ends the run by clearing
// RunOk. The ZIP stage differs: there a missing program leaves RunOk set.
TEST_F(CommentsTest, AFailingArjKeepsTheRunGoingAndAMissingOneStopsIt) {
  struct Case {
    const char* why;
    bool installed;
    int exit_code;
    std::string body;
    bool run_ok;
    std::string entry;
  } cases[] = {
      {"non-zero exit", true, 1, "", true, "[Error=1]  [Program Exit] ARJ.EXE"},
      {"crashed", true, 0, test::kCrashes, true, "[Error=2]  Device Error while running ARJ.EXE"},
      {"not on the PATH", false, 0, "", false, "[Error=2] ARJ.EXE not found in your DOS Path."},
  };
  for (const Case& c : cases) {
    test::TransformHarness h;
    h.f.tree.config.ArjComments = true;
    h.f.tree.config.ArjCommentFile = "BBS_AD.TXT";
    h.f.drive.WriteFile("KELVANE/COMNTDIR.LST", "C:\\UP\\\r\n");
    // Left out for the last case, so that the search of the path finds nothing.
    if (c.installed) h.programs.Install("ARJ.EXE", c.exit_code, c.body);
    RunContext& run = h.Upload("GAMES.ARJ", "arj");

    EXPECT_FALSE(AddArjComment(run, run.UploadDir, run.UploadName)) << c.why;

    EXPECT_EQ(run.RunOk, c.run_ok) << c.why;
    EXPECT_NE(h.f.ErrorFile().find(c.entry), std::string::npos) << c.why << h.f.ErrorFile();
    EXPECT_EQ(h.StageLog(), "") << c.why;
    // The label turns red for every kind of failure, whether or not the run may go on.
    EXPECT_EQ(h.LabelAttr(2), test::kRedOnBlue) << c.why;
  }
}

TEST_F(CommentsTest, AnArjTailThatDoesNotFitIsNeverStarted) {
  // Installed and set to succeed, so the length is the only thing that can stop it.
  programs.Install("ARJ.EXE", 0);
  // The path alone has 11 + 100 + 4 = 115 characters. With the command, the archive's path and the
  // switch before it, the tail passes 130, more than the 126 a DOS command line can hold.
  f.tree.config.ArjCommentFile = "C:\\KELVANE\\" + std::string(100, 'X') + ".TXT";
  f.drive.WriteFile("KELVANE/COMNTDIR.LST", "C:\\UP\\\r\n");
  RunContext& run = Upload("GAMES.ARJ", "arj");

  EXPECT_FALSE(AddArjComment(run, run.UploadDir, run.UploadName));

  // The check has to come before the start, as a shortened tail would name a different comment
  // file.
  EXPECT_TRUE(programs.Calls().empty());
  EXPECT_NE(f.ErrorFile().find("[DOS Report] Command line too long: ARJ.EXE"), std::string::npos)
      << f.ErrorFile();
  EXPECT_EQ(LabelAttr(2), test::kRedOnBlue);
}

}  // namespace
}  // namespace kelvane::scanner
