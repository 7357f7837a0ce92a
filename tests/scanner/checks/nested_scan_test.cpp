// Archives inside the upload: passes over the work directory with scripted archivers and
// SCAN.EXE, one quarantine per run, the bound on the passes, a missing work directory.

#include "scanner/checks/nested_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "scanner/checks/virus_scan.h"
#include "tests/support/scanner/checks_harness.h"

namespace kelvane::scanner {
namespace {

using test::Cc;
using test::CountOf;
using test::EndOf;
using test::ScriptedPrograms;

// SCAN.EXE that finds a virus when its target directory holds VIRUS.COM.
const std::string kScanFindsVirusCom =
    "t=$(host_of \"$last\")\n[ -e \"$t/VIRUS.COM\" ] && exit 1\n";

class NestedScanTest : public ::testing::Test, public test::ChecksHarness {
 protected:
  // A remote ZIP upload whose contents already lie unpacked in the work directory.
  RunContext& UnpackedUpload(const std::vector<std::string>& work_files) {
    f.AttachCaller();
    RunContext& run = Upload("GAME.ZIP", "outer", "2400", "1");
    for (auto& seq : run.AnsiSeq) seq = "";
    run.UploadNotArchive = false;
    f.drive.MakeDir("UP/$VSCAN$");
    for (const std::string& name : work_files) f.drive.WriteFile("UP/$VSCAN$/" + name, "x");
    f.drive.WriteFile("KELVANE/YESVIRI.MSG", "YESVIRI text");
    return run;
  }

  bool CallerGot(const std::string& text) {
    return test::WaitFor([&] { return f.line.Sent().find(text) != std::string::npos; });
  }
};

TEST_F(NestedScanTest, AnUploadWithoutInnerArchivesTakesOnePass) {
  programs.Install("SCAN.EXE", 0);
  RunContext& run = UnpackedUpload({"README.TXT"});

  ScanForNestedArchives(run);

  EXPECT_TRUE(programs.Calls().empty());
  EXPECT_NE(f.ScreenText(21).find("2 Nested Levels Checked... Found [0] Nested files... "),
            std::string::npos);
  EXPECT_TRUE(CallerGot("\rNested Level [1] "));
  EXPECT_TRUE(CallerGot("2 Nested Levels Checked... Found [0] Nested files... \r\n"));
  EXPECT_EQ(CountOf(f.line.Sent(), "Nested Level ["), 1);
  EXPECT_EQ(LabelAttr(2), test::kGreyOnBlue);
  EXPECT_EQ(run.StageRow, 4);
  EXPECT_TRUE(run.RunOk);
}

TEST_F(NestedScanTest, AVirusTwoLevelsDownQuarantinesTheUploadOnceAndThePassesGoOn) {
  // GAME.ZIP held A.ZIP; A.ZIP holds B.ARJ; B.ARJ holds the virus and C.ZOO.
  programs.Install("PKUNZIP.EXE", 0, ScriptedPrograms::WritesFiles({{"\\A.ZIP", {"B.ARJ"}}}));
  programs.Install("ARJ.EXE", 0,
                   ScriptedPrograms::WritesFiles({{"\\B.ARJ", {"VIRUS.COM", "C.ZOO"}}}));
  programs.Install("ZOO.EXE", 0);
  programs.Install("SCAN.EXE", 0, kScanFindsVirusCom);
  f.tree.config.VirusBulletin = true;
  f.tree.config.ChangeLevels = true;
  RunContext& run = UnpackedUpload({"A.ZIP", "README.TXT"});

  ScanForNestedArchives(run);
  HandleScanResult(run);

  const auto unzip = programs.CallsOf("PKUNZIP.EXE");
  ASSERT_EQ(unzip.size(), 1u);
  EXPECT_EQ(unzip[0].args, "-O C:\\UP\\$VSCAN$\\A.ZIP C:\\UP\\$VSCAN$");
  const auto scans = programs.CallsOf("SCAN.EXE");
  ASSERT_EQ(scans.size(), 3u);
  EXPECT_EQ(scans[0].args, "/a /Nomem /Nopause C:\\UP\\$VSCAN$");

  const std::string log = f.Log();
  for (const std::string processed :
       {"A.ZIP Found in Level [1]", "B.ARJ Found in Level [2]", "C.ZOO Found in Level [2]"}) {
    EXPECT_NE(log.find(Cc(9) + "  Nested File " + processed + " and Processed...\r\n"),
              std::string::npos)
        << processed;
  }
  EXPECT_NE(
      log.find(Cc(3) + "  No " + Cc(2) + "Virus " + Cc(3) + "was detected in - " + Cc(2) + "A.ZIP"),
      std::string::npos);
  EXPECT_EQ(CountOf(log, "was detected in " + Cc(2) + "B.ARJ"), 1);
  EXPECT_EQ(CountOf(log, "was detected in " + Cc(2) + "C.ZOO"), 1);
  EXPECT_EQ(
      CountOf(log, Cc(2) + "  GAME.ZIP " + Cc(8) + "moved to " + Cc(2) + "C:\\VIRUS\\GAME.ZIP\r\n"),
      1);
  EXPECT_EQ(CountOf(log, Cc(7) + "  GAME.ZIP " + Cc(3) + "Deleted from " + Cc(2) + "C:\\UP\\\r\n"),
            1);
  EXPECT_EQ(CountOf(log, "has been updated!"), 1);
  EXPECT_EQ(CountOf(log, "Users SL/DSL has been adjusted"), 1);
  EXPECT_EQ(CountOf(f.File("KELVANE/VIRIUSER.BUL"), "was uploaded to"), 1);
  EXPECT_EQ(f.File("VIRUS/GAME.ZIP"), "outer");
  EXPECT_FALSE(f.drive.Exists("UP/GAME.ZIP"));
  EXPECT_EQ(f.ErrorFile(), "");

  EXPECT_TRUE(run.VirusFound);
  EXPECT_FALSE(run.RunOk);
  EXPECT_NE(f.ScreenText(21).find("4 Nested Levels Checked... Found [3] Nested files... "),
            std::string::npos);
  EXPECT_TRUE(CallerGot("4 Nested Levels Checked... Found [3] Nested files... \r\n"));
  EXPECT_EQ(CountOf(f.line.Sent(), "YESVIRI text"), 1);
  for (const std::string wiped : {"A.ZIP", "B.ARJ", "C.ZOO"}) {
    EXPECT_FALSE(f.drive.Exists("UP/$VSCAN$/" + wiped)) << wiped;
  }
}

// Within a pass the patterns are taken in turn, each on the directory as the archives before
// it left it: a ZIP unpacked from an ARJ belongs to the same level, an ARJ from a ZIP to the
// next.
TEST_F(NestedScanTest, EachPatternOfAPassSeesWhatTheArchivesBeforeItUnpacked) {
  programs.Install("ARJ.EXE", 0, ScriptedPrograms::WritesFiles({{"\\A.ARJ", {"B.ZIP"}}}));
  programs.Install("PKUNZIP.EXE", 0, ScriptedPrograms::WritesFiles({{"\\B.ZIP", {"C.ARJ"}}}));
  programs.Install("SCAN.EXE", 0);
  RunContext& run = UnpackedUpload({"A.ARJ", "README.TXT"});

  ScanForNestedArchives(run);

  const std::string log = f.Log();
  std::size_t at = 0;
  for (const std::string processed :
       {"A.ARJ Found in Level [1]", "B.ZIP Found in Level [1]", "C.ARJ Found in Level [2]"}) {
    at = log.find(Cc(9) + "  Nested File " + processed + " and Processed...\r\n", at);
    EXPECT_NE(at, std::string::npos) << processed;
  }
  EXPECT_EQ(programs.CallsOf("SCAN.EXE").size(), 3u);
  EXPECT_NE(f.ScreenText(21).find("4 Nested Levels Checked... Found [3] Nested files... "),
            std::string::npos);
  EXPECT_TRUE(run.RunOk);
}

TEST_F(NestedScanTest, PassesStopAfterTwentyLevels) {
  // Each archive holds the other: without a bound the passes would never end.
  programs.Install(
      "PKUNZIP.EXE", 0,
      ScriptedPrograms::WritesFiles({{"\\PING.ZIP", {"PONG.ZIP"}}, {"\\PONG.ZIP", {"PING.ZIP"}}}));
  programs.Install("SCAN.EXE", 0);
  RunContext& run = UnpackedUpload({"PING.ZIP"});

  ScanForNestedArchives(run);

  EXPECT_EQ(programs.CallsOf("SCAN.EXE").size(), 20u);
  EXPECT_NE(f.Log().find("Found in Level [20] and Processed..."), std::string::npos);
  EXPECT_EQ(f.Log().find("Found in Level [21]"), std::string::npos);
  EXPECT_NE(f.Log().find(Cc(7) + "  Nested search stopped after 20 levels"), std::string::npos);
  EXPECT_NE(f.ScreenText(21).find("21 Nested Levels Checked... Found [20] Nested files... "),
            std::string::npos);
  EXPECT_EQ(LabelAttr(2), test::kGreyOnBlue);
  // The levels below were never scanned: the upload is not called clean.
  EXPECT_TRUE(run.Unverified);
  EXPECT_FALSE(run.RunOk);
  EXPECT_NE(f.ErrorFile().find(" [Not Verified] GAME.ZIP: Nested search: stopped after 20 levels"),
            std::string::npos)
      << f.ErrorFile();
  run.ScanFinishedClean = true;
  HandleScanResult(run);
  EXPECT_EQ(f.Log().find("was detected in - " + Cc(2) + "GAME.ZIP"), std::string::npos);
  EXPECT_TRUE(CallerGot("Not Verified - GAME.ZIP\r\n"));
}

// Names found in the work directory that are no plain DOS names are never unpacked, wiped or
// passed on: with blanks they would become more words of the tail, with separators another
// path. The upload is left unverified instead.
TEST_F(NestedScanTest, AnInnerArchiveWithAHostileNameIsNeverUnpackedNorWiped) {
  struct Case {
    std::string what;
    std::string name;  // host name in the work directory
  } cases[] = {
      {"blanks and a drive", "Y C:\\BBS\\GFILES X.ZIP"}, {"climbing out", "A\\..\\..\\OTHER.ZIP"},
      {"leading dots and a separator", "..\\X.LZH"},     {"a hidden one", ".X.ARJ"},
      {"too long", std::string(240, 'L') + ".ZIP"},      {"a control character", "A\x1b[2J.ZIP"},
  };
  for (const Case& c : cases) {
    test::ChecksHarness h;
    h.programs.Install("PKUNZIP.EXE", 0, ScriptedPrograms::WritesFiles({{"", {"EVIL.COM"}}}));
    h.programs.Install("LHA.EXE", 0, ScriptedPrograms::WritesFiles({{"", {"EVIL.COM"}}}));
    h.programs.Install("ARJ.EXE", 0, ScriptedPrograms::WritesFiles({{"", {"EVIL.COM"}}}));
    h.programs.Install("SCAN.EXE", 0);
    RunContext& run = h.Upload("GAME.ZIP", "outer");
    run.UploadNotArchive = false;
    h.f.drive.MakeDir("UP/$VSCAN$");
    h.f.drive.WriteFile("UP/$VSCAN$/" + c.name, "inner");
    // A plain inner archive beside it makes a second pass, which lists the name again.
    h.f.drive.WriteFile("UP/$VSCAN$/PLAIN.ARC", "plain");
    h.programs.Install("PKXARC.COM", 0);
    // What the names would reach if they were read as paths.
    h.f.drive.WriteFile("UP/OTHER.ZIP", "another caller's upload");
    h.f.drive.WriteFile("UP/X.LZH", "another upload");
    const std::string users = h.f.File("BBS/GFILES/USER.LST");

    ScanForNestedArchives(run);

    // Only the plain one was unpacked.
    const auto calls = h.programs.Calls();
    ASSERT_EQ(calls.size(), 2u) << c.what;
    EXPECT_EQ(calls[0].args, "-r C:\\UP\\$VSCAN$\\PLAIN.ARC C:\\UP\\$VSCAN$") << c.what;
    EXPECT_EQ(calls[1].program, "SCAN.EXE") << c.what;
    EXPECT_TRUE(run.Unverified) << c.what;
    EXPECT_EQ(CountOf(h.f.ErrorFile(), "Nested search: an inner archive"), 1)
        << c.what << h.f.ErrorFile();
    EXPECT_FALSE(run.RunOk) << c.what;
    EXPECT_EQ(h.f.File("UP/$VSCAN$/" + c.name), "inner") << c.what;
    EXPECT_EQ(h.f.File("UP/OTHER.ZIP"), "another caller's upload") << c.what;
    EXPECT_EQ(h.f.File("UP/X.LZH"), "another upload") << c.what;
    EXPECT_EQ(h.f.File("BBS/GFILES/USER.LST"), users) << c.what;
    EXPECT_EQ(h.f.File("UP/GAME.ZIP"), "outer") << c.what;
    EXPECT_NE(h.f.ErrorFile().find(" [Not Verified] GAME.ZIP: Nested search: an inner archive "
                                   "has a name that is not a plain DOS name"),
              std::string::npos)
        << c.what << h.f.ErrorFile();
    EXPECT_EQ(h.f.Log().find("\x1b"), std::string::npos) << c.what;
  }
}

TEST_F(NestedScanTest, AnInnerArchiveThatCannotBeUnpackedLeavesTheUploadUnverified) {
  struct Case {
    std::string what;
    int exit_code;
    std::string body;
  } cases[] = {
      {"exit code", 2, ""},
      {"killed", 0, "kill -KILL $$"},
      {"unplain member", 0, "t=$(host_of \"$last\"); printf x > \"$t/B C.ZIP\""},
  };
  for (const Case& c : cases) {
    test::ChecksHarness h;
    h.programs.Install("PKUNZIP.EXE", c.exit_code, c.body);
    h.programs.Install("SCAN.EXE", 0);
    h.f.AttachCaller();
    RunContext& run = h.Upload("GAME.ZIP", "outer", "2400", "1");
    for (auto& seq : run.AnsiSeq) seq = "";
    run.UploadNotArchive = false;
    h.f.drive.MakeDir("UP/$VSCAN$");
    h.f.drive.WriteFile("UP/$VSCAN$/A.ZIP", "inner");
    run.ScanFinishedClean = true;  // the upload's own scan was clean

    ScanForNestedArchives(run);
    HandleScanResult(run);

    EXPECT_TRUE(run.Unverified) << c.what;
    EXPECT_EQ(h.f.Log().find("No " + Cc(2) + "Virus"), std::string::npos) << c.what << h.f.Log();
    EXPECT_EQ(h.f.File("UP/GAME.ZIP"), "outer") << c.what;
    EXPECT_TRUE(test::WaitFor([&] {
      return h.f.line.Sent().find("Not Verified - GAME.ZIP") != std::string::npos;
    })) << c.what;
    EXPECT_EQ(h.f.line.Sent().find("No Virus"), std::string::npos) << c.what;
  }
}

TEST_F(NestedScanTest, AMissingWorkDirectoryIsNeverStandInForByAnother) {
  programs.Install("PKUNZIP.EXE", 0);
  programs.Install("SCAN.EXE", 0);
  f.AttachCaller();
  RunContext& run = Upload("GAME.ZIP");
  run.UploadNotArchive = false;
  // The current directory and the upload directory both hold archives.
  f.drive.WriteFile("KELVANE/TOOLS.ZIP", "keep");
  const std::string before = run.dos.CurrentDirectory();

  ScanForNestedArchives(run);

  EXPECT_TRUE(programs.Calls().empty());
  EXPECT_EQ(f.File("KELVANE/TOOLS.ZIP"), "keep");
  EXPECT_EQ(f.File("UP/GAME.ZIP"), "PK-data");
  EXPECT_NE(f.ScreenText(21).find("1 Nested Levels Checked... Found [0] Nested files... "),
            std::string::npos);
  EXPECT_EQ(run.dos.CurrentDirectory(), before);
}

TEST_F(NestedScanTest, AMissingScannerEndsTheRunInTheMiddleOfThePass) {
  programs.Install("PKUNZIP.EXE", 0);
  RunContext& run = UnpackedUpload({"A.ZIP"});

  const auto end = EndOf([&] { ScanForNestedArchives(run); });

  ASSERT_TRUE(end);
  EXPECT_FALSE(end->reboot);
  EXPECT_NE(f.Log().find("   ERROR - SCAN.EXE was not found in your DOS PATH."), std::string::npos);
  EXPECT_EQ(f.Log().find("Nested File A.ZIP Found"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::scanner
