// The screening lists: NoScan.Lst ends the run for listed upload directories, KV-TRASH.DEL
// wipes matching files of the upload directory, KV-TRASH.CAN only alerts on unpacked files.

#include "scanner/checks/screening_lists.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "scanner/core/activity_output.h"
#include "scanner/core/process_end.h"
#include "tests/support/log_text.h"
#include "tests/support/scanner/scanner_fixture.h"
#include "tests/support/wait_for.h"

namespace kelvane::scanner {
namespace {

using test::Trimmed;

namespace fs = std::filesystem;

const std::string kC3 = test::Cc(3);
const std::string kC7 = test::Cc(7);
const std::string kC9 = test::Cc(9);

// The exit code when the stage ended the process, nullopt when it returned.
std::optional<int> ExitCodeOf(const std::function<void()>& stage) {
  // A stage ends the run by throwing ProcessEnd. Other exception types are not caught here, so
  // they fail the calling test instead of passing for an exit code.
  try {
    stage();
  } catch (const ProcessEnd& end) {
    return end.code;
  }
  // The empty value keeps a plain return apart from exit code 0, which is what a NoScan match ends
  // with.
  return std::nullopt;
}

class ScreeningListsTest : public ::testing::Test {
 protected:
  // The log as it grew since the last call.
  std::string NewLogLines() {
    const std::string log = f.Log();
    // This relies on the log growing at its end: substr throws out_of_range if the log has become
    // shorter than the text seen before.
    std::string added = log.substr(log_seen_.size());
    log_seen_ = log;
    return added;
  }
  RunContext& Start(const std::vector<std::string>& params = {"0", "0", "1", "C:\\UP\\",
                                                              "NOTES.TXT", "DIR1"}) {
    RunContext& run = f.StartedRun(params);
    // Discards what start-up logged, so the next call returns just the lines of the stage under
    // test.
    NewLogLines();
    return run;
  }
  // The activity line (row 21 from column 4) without trailing blanks.
  std::string ActivityLine() const { return Trimmed(f.ScreenText(21, 4, 78)); }

  test::ScannerFixture f;

 private:
  std::string log_seen_;
};

TEST_F(ScreeningListsTest, NoScanEndsTheRunOnlyForAnExactlyListedDirectory) {
  struct Case {
    const char* name;
    std::optional<std::string> list;  // nullopt: no NoScan.Lst at all
    bool matches;
  } cases[] = {
      {"lower case line", "c:\\up\\\r\n", true},
      {"match after other lines", "C:\\OTHER\\\r\n\r\nC:\\UP\\\r\n", true},
      {"last line without line end", "C:\\FILES\\\r\nC:\\UP\\", true},
      {"no trailing backslash", "C:\\UP\r\n", false},
      {"blanks around the path", " C:\\UP\\\r\nC:\\UP\\ \r\n", false},
      {"parent directory only", "C:\\\r\n", false},
      {"empty list", "", false},
      {"no list", std::nullopt, false},
  };
  // A fresh fixture per row keeps the list, log and screen of one case from reaching the next.
  for (const Case& c : cases) {
    test::ScannerFixture fixture;
    RunContext& run = fixture.StartedRun();
    // An empty list and no list differ: the empty file is still scanned and leaves the "All Done!"
    // text, while without the file the activity line stays blank.
    if (c.list) fixture.drive.WriteFile("KELVANE/NoScan.Lst", *c.list);
    const std::string log_before = fixture.Log();
    RefreshStatus(run);  // clears what start-up left on the activity line

    const std::optional<int> code = ExitCodeOf([&] { NoScanCheck(run); });

    const std::string added = fixture.Log().substr(log_before.size());
    if (c.matches) {
      EXPECT_EQ(code, 0) << c.name;
      // The literal is split after \x03 because a hex escape takes in every hex digit that
      // follows: "\x030" would be the single character 0x30.
      EXPECT_EQ(added,
                "\x03"
                "0VersionNumber\r\n  " +
                    kC3 + "NoScan.Lst Match Found. UpLoad Directory Not Processed\r\n")
          << c.name;
      EXPECT_EQ(Trimmed(fixture.ScreenText(21, 4, 78)),
                "C:\\UP\\ Found in the NoScan.Lst file, Aborting")
          << c.name;
    } else {
      EXPECT_EQ(code, std::nullopt) << c.name;
      EXPECT_EQ(added, "") << c.name;
      const std::string expected_screen =
          c.list ? "Scanning The NoScan.Lst, Please Wait... All Done!" : "";
      EXPECT_EQ(Trimmed(fixture.ScreenText(21, 4, 78)), expected_screen) << c.name;
    }
    EXPECT_EQ(fixture.ErrorFile(), "") << c.name;
  }
}

TEST_F(ScreeningListsTest, NoScanMatchEndsAWholeRunWithExitCodeZeroAndTheUploadUntouched) {
  f.tree.config.UseNoScan = true;
  f.tree.config.UseTrashDel = true;
  f.WriteTree();
  // The name is in capitals here and in mixed case in the test above, and both are found, so the
  // case of the host file name does not matter.
  f.drive.WriteFile("KELVANE/NOSCAN.LST", "C:\\UP\\\r\n");
  // This pattern matches the upload. The file surviving the run therefore shows that the NoScan
  // match ended it before the trash list could delete anything.
  f.drive.WriteFile("KELVANE/KV-TRASH.DEL", "*.TXT\r\n");
  f.drive.WriteFile("UP/NOTES.TXT", "hello");

  EXPECT_EQ(f.Run({"0", "0", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"}), 0);
  EXPECT_EQ(f.File("UP/NOTES.TXT"), "hello");
  const std::string log = f.Log();
  EXPECT_NE(log.find("NoScan.Lst Match Found"), std::string::npos);
  // A NoScan match leaves without writing the exit code line to the log, although the process does
  // return 0.
  EXPECT_EQ(log.find("KelvnExitCode="), std::string::npos);
  EXPECT_EQ(f.ErrorFile(), "");
}

TEST_F(ScreeningListsTest, NoScanSurvivesEveryTruncationOfItsList) {
  f.tree.config.UseNoScan = true;
  RunContext& run = Start();
  const std::string list =
      "C:\\A\\\r\nc:\\up\\\r\n\x1a"
      "C:\\UP\\";
  // The bound is inclusive so that the uncut list is tried too. One run serves all sizes, which
  // means NoScanCheck has to work again after it has thrown.
  for (std::size_t size = 0; size <= list.size(); ++size) {
    f.drive.WriteFile("KELVANE/NOSCAN.LST", list.substr(0, size));
    const std::optional<int> code = ExitCodeOf([&] { NoScanCheck(run); });
    // Only the complete second line names the upload directory; the Ctrl-Z ends the file.
    EXPECT_EQ(code.has_value(), size >= 13) << "size " << size;
  }
}

TEST_F(ScreeningListsTest, ListsOfRandomBytesNeitherCrashNorReachOtherDirectories) {
  f.tree.config.UseTrashDel = true;
  RunContext& run = Start();
  // TrashCanScan returns early for an upload that is not an archive and for a work directory it
  // cannot enter. The flag and the directory made below get it as far as matching names.
  run.cfg.WorkDir = "C:\\UP\\$VSCAN$";
  run.UploadNotArchive = false;
  f.drive.MakeDir("UP/$VSCAN$");
  // A fixed seed gives the same lists on every run, so a failing round can be repeated.
  std::mt19937 random(690);
  for (int round = 0; round < 40; ++round) {
    // Lengths run from 0 to 399, so an empty list can occur as well.
    std::string bytes(random() % 400, '\0');
    for (char& byte : bytes) {
      // Mostly pattern characters, so that some lines do match.
      const char kAlphabet[] = "*?.\\:/ \r\nABDKLT";
      // About one byte in four can have any value, the others come from the alphabet; the - 1
      // leaves out its terminating zero. The letters suffice to spell *.DAT, which would match the
      // file checked at the end of the round.
      byte = random() % 4 == 0 ? static_cast<char>(random())
                               : kAlphabet[random() % (sizeof(kAlphabet) - 1)];
    }
    for (const char* list :
         {"KELVANE/NOSCAN.LST", "KELVANE/KV-TRASH.DEL", "KELVANE/KV-TRASH.CAN"}) {
      f.drive.WriteFile(list, bytes);
    }
    const std::optional<int> code = ExitCodeOf([&] { NoScanCheck(run); });
    // Random bytes may happen to name the upload directory, so both a return and an end with code
    // 0 are accepted.
    EXPECT_TRUE(!code || *code == 0) << "round " << round;
    TrashDelScan(run);
    TrashCanScan(run);
    // This file lies in the start directory, outside the upload directory, so its loss would mean
    // that a pattern was applied in the wrong place.
    ASSERT_TRUE(f.drive.Exists("KELVANE/KELVN690.DAT")) << "round " << round;
  }
}

TEST_F(ScreeningListsTest, TrashDelWipesEveryMatchOfTheUploadDirectoryOnly) {
  f.tree.config.UseTrashDel = true;
  RunContext& run = Start();
  f.drive.WriteFile("UP/NOTES.TXT", "the upload");
  f.drive.WriteFile("UP/old.gif", "earlier upload");
  f.drive.WriteFile("UP/NEW.GIF", "gif");
  f.drive.WriteFile("UP/KEEP.ZIP", "zip");
  f.drive.WriteFile("UP/.HIDDEN.GIF", "hidden");
  f.drive.MakeDir("UP/SUB.GIF");
  f.drive.WriteFile("KELVANE/OTHER.GIF", "start directory");
  // Host names that, joined to the upload directory, would name a file outside it.
  f.drive.WriteFile("UP/A\\..\\..\\OUT.GIF", "a name with separators");
  f.drive.WriteFile("OUT.GIF", "outside the upload directory");
  f.drive.WriteFile("UP/A B.GIF", "a name with a blank");
  // Lines naming another directory are no file specifications and delete nothing there.
  f.drive.WriteFile("KELVANE/KV-TRASH.DEL",
                    "*.gif\r\n\r\nnotes.txt\r\nC:\\KELVANE\\*.*\r\n..\\KELVANE\\*.GIF\r\n*.NONE");
  // Kept because the stage moves StageRow on; the label has to be checked on the row where it was
  // drawn.
  const int row = run.StageRow;

  TrashDelScan(run);

  // This text has a blank before the colour code and the colon, unlike the one for KV-TRASH.CAN.
  const std::string deleted_c3 =
      kC3 + "  Match found while scanning the KV-TRASH.DEL file " + kC7 + ":" + kC9;
  // Matches come pattern by pattern in list order, and by name within a pattern: NEW.GIF precedes
  // OLD.GIF although it was written later. The host file old.gif is logged in capitals. The blank
  // line and *.NONE add nothing to the log.
  EXPECT_EQ(NewLogLines(), deleted_c3 + "NEW.GIF\r\n  C:\\UP\\NEW.GIF Deleted\r\n" + deleted_c3 +
                               "OLD.GIF\r\n  C:\\UP\\OLD.GIF Deleted\r\n" + deleted_c3 +
                               "NOTES.TXT\r\n  C:\\UP\\NOTES.TXT Deleted\r\n");
  for (const char* gone : {"UP/old.gif", "UP/NEW.GIF", "UP/NOTES.TXT"}) {
    EXPECT_FALSE(f.drive.Exists(gone)) << gone;
  }
  for (const char* kept :
       {"UP/KEEP.ZIP", "UP/.HIDDEN.GIF", "UP/SUB.GIF", "KELVANE/OTHER.GIF", "KELVANE/KELVN690.DAT",
        "OUT.GIF", "UP/A\\..\\..\\OUT.GIF", "UP/A B.GIF"}) {
    EXPECT_TRUE(f.drive.Exists(kept)) << kept;
  }
  // Deleting the upload itself is left to the later stages to notice.
  EXPECT_TRUE(run.RunOk);
  // The stage stays in the directory it searched, whereas TrashCanScan goes back to where it
  // started.
  EXPECT_EQ(run.dos.CurrentDirectory(), "C:\\UP");
  EXPECT_EQ(f.screen.Cell(4, row).attr, 0x17);
  EXPECT_EQ(run.StageRow, row + 2);
  EXPECT_EQ(f.ErrorFile(), "");
}

TEST_F(ScreeningListsTest, TrashDelInTheRootSearchesTheRootNotTheDrivesCurrentDirectory) {
  f.tree.config.UseTrashDel = true;
  RunContext& run = Start({"0", "0", "1", "C:\\", "NOTES.TXT", "DIR1"});
  f.drive.WriteFile("ROOT.DAT", "x");
  f.drive.WriteFile("KELVANE/KV-TRASH.DEL", "*.DAT\r\n");

  TrashDelScan(run);

  EXPECT_FALSE(f.drive.Exists("ROOT.DAT"));
  EXPECT_TRUE(f.drive.Exists("KELVANE/KELVN690.DAT"));
  EXPECT_EQ(run.dos.CurrentDirectory(), "C:\\");
}

TEST_F(ScreeningListsTest, TrashDelOffOrWithoutItsListDeletesNothing) {
  struct Case {
    const char* name;
    bool switch_on;
    bool list_present;
    std::string activity;
  } cases[] = {
      {"switch off", false, true, ""},
      {"list missing", true, false, "KV-TRASH.DEL not found... Continuing..."},
  };
  for (const Case& c : cases) {
    test::ScannerFixture fixture;
    fixture.tree.config.UseTrashDel = c.switch_on;
    RunContext& run = fixture.StartedRun();
    fixture.drive.WriteFile("UP/OLD.GIF", "gif");
    if (c.list_present) fixture.drive.WriteFile("KELVANE/KV-TRASH.DEL", "*.GIF\r\n");
    // A directory that the stage has no use for shows whether it moved: switched off it stays in
    // C:\BBS, switched on it has gone to C:\KELVANE by the time the list turns out to be missing.
    run.dos.ChangeDirectory("C:\\BBS");
    RefreshStatus(run);
    const int row = run.StageRow;

    TrashDelScan(run);

    EXPECT_TRUE(fixture.drive.Exists("UP/OLD.GIF")) << c.name;
    EXPECT_EQ(Trimmed(fixture.ScreenText(21, 4, 78)), c.activity) << c.name;
    EXPECT_EQ(run.StageRow, row) << c.name;
    EXPECT_EQ(run.dos.CurrentDirectory(), c.switch_on ? "C:\\KELVANE" : "C:\\BBS") << c.name;
  }
}

class TrashCanTest : public ScreeningListsTest {
 protected:
  // The base class and its fixture are constructed first, so Start can already be called to bind
  // the reference member.
  TrashCanTest() : run(Start()) {
    run.cfg.WorkDir = "C:\\UP\\$VSCAN$";
    run.UploadNotArchive = false;
    f.drive.WriteFile("UP/$VSCAN$/A.EXE", "a");
    f.drive.WriteFile("UP/$VSCAN$/b.exe", "b");
    f.drive.WriteFile("UP/$VSCAN$/RO.EXE", "read-only");
    // The read-only file has to raise an alert like the others, and its contents are compared
    // afterwards.
    fs::permissions(f.drive.HostPath("UP/$VSCAN$/RO.EXE"), fs::perms::owner_read);
    f.drive.WriteFile("UP/$VSCAN$/.HID.EXE", "hidden");
    f.drive.MakeDir("UP/$VSCAN$/DIR.EXE");
    f.drive.WriteFile("UP/$VSCAN$/DIR.EXE/DEEP.EXE", "below the top level");
    f.drive.WriteFile("UP/$VSCAN$/README.DOC", "doc");
    f.drive.WriteFile("UP/$VSCAN$/NOEXT", "no extension");
    // A match in the upload directory must never be reported as a work-directory file.
    f.drive.WriteFile("UP/OUTSIDE.EXE", "not unpacked");
    // The second pattern has no extension part and so matches just names without one: NOEXT is
    // reported, README.DOC is not.
    f.drive.WriteFile("KELVANE/KV-TRASH.CAN", "*.exe\r\n*\r\n");
    run.dos.ChangeDirectory("C:\\BBS");
  }

  std::string Alert(const std::string& name) {
    return kC3 + "  Match found while scanning the KV-TRASH.CAN file" + kC7 + ":" + kC9 + name +
           "\r\n";
  }

  RunContext& run;
};

TEST_F(TrashCanTest, AlertsOnEveryTopLevelMatchAndTouchesNothing) {
  const int row = run.StageRow;

  TrashCanScan(run);

  // The three *.exe matches come before the one for "*". The dot file, the directory, the file
  // inside it and OUTSIDE.EXE are absent.
  EXPECT_EQ(NewLogLines(), Alert("A.EXE") + Alert("B.EXE") + Alert("RO.EXE") + Alert("NOEXT"));
  // Each match overwrites the activity line, so the last one remains.
  EXPECT_EQ(ActivityLine(), "Match found: NOEXT Read your C:\\BBS\\GFILES\\SYSOP.LOG");
  EXPECT_EQ(f.File("UP/$VSCAN$/A.EXE"), "a");
  EXPECT_EQ(f.File("UP/$VSCAN$/RO.EXE"), "read-only");
  EXPECT_EQ(f.File("UP/$VSCAN$/DIR.EXE/DEEP.EXE"), "below the top level");
  EXPECT_EQ(run.dos.CurrentDirectory(), "C:\\BBS");
  EXPECT_EQ(f.screen.Cell(4, row).attr, 0x17);
  EXPECT_EQ(run.StageRow, row + 2);
  EXPECT_TRUE(run.RunOk);
  EXPECT_EQ(f.ErrorFile(), "");
}

TEST_F(TrashCanTest, AWorkDirectoryThatCannotBeEnteredIsNotSearched) {
  run.cfg.WorkDir = "C:\\UP\\NOWORK";
  // The current directory holds OUTSIDE.EXE, which fits the list. Going on after the failed change
  // of directory would search here and log it.
  run.dos.ChangeDirectory("C:\\UP");

  TrashCanScan(run);

  EXPECT_EQ(NewLogLines(), "");
  EXPECT_EQ(run.dos.CurrentDirectory(), "C:\\UP");
}

TEST_F(TrashCanTest, SkipsUploadsThatWereNotUnpackedAndReportsAMissingList) {
  struct Case {
    const char* name;
    bool gif;
    bool not_archive;
    bool list_present;
    std::string activity;
  } cases[] = {
      {"gif upload", true, false, true, ""},
      {"not an archive", false, true, true, ""},
      {"list missing", false, false, false, "KV-TRASH.CAN not found... Continuing..."},
  };
  // The rows share one fixture and the list is removed for good, so the row without a list has to
  // come last. RefreshStatus clears the activity text of the row before.
  for (const Case& c : cases) {
    run.UploadIsGif = c.gif;
    run.UploadNotArchive = c.not_archive;
    if (!c.list_present) fs::remove(f.drive.HostPath("KELVANE/KV-TRASH.CAN"));
    RefreshStatus(run);
    const int row = run.StageRow;

    TrashCanScan(run);

    EXPECT_EQ(NewLogLines(), "") << c.name;
    EXPECT_EQ(ActivityLine(), c.activity) << c.name;
    EXPECT_EQ(run.StageRow, row) << c.name;
  }
}

using test::WaitFor;

TEST_F(ScreeningListsTest, CallerWithoutAnsiGetsThePlainTextsAndOneStarPerListLine) {
  f.tree.config.UseTrashDel = true;
  f.AttachCaller();
  RunContext& run = Start({"2400", "1", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"});
  // The blank line counts as well, which makes three stars here and two for the other list. No
  // pattern matches a file, so no alert text mixes with the stars.
  f.drive.WriteFile("KELVANE/KV-TRASH.DEL", "*.BAK\r\n\r\n*.TMP\r\n");
  f.drive.WriteFile("KELVANE/KV-TRASH.CAN", "*.COM\r\n*.BAT\r\n");
  f.drive.MakeDir("UP/$VSCAN$");
  run.cfg.WorkDir = "C:\\UP\\$VSCAN$";
  run.UploadNotArchive = false;
  const std::size_t before = f.line.Sent().size();

  TrashDelScan(run);
  TrashCanScan(run);

  const std::string expected =
      "Scanning for \"Unwanted Files\". Please Wait... \r\n***\r\n"
      "Scanning the \"BAD FILE\" listing...\r\n** \r\n";
  // Waits for the expected number of bytes to reach the caller's side. The bound is a minimum; the
  // exact comparison below also catches surplus output that has arrived by then.
  ASSERT_TRUE(WaitFor([&] { return f.line.Sent().size() >= before + expected.size(); }));
  EXPECT_EQ(f.line.Sent().substr(before), expected);
}

}  // namespace
}  // namespace kelvane::scanner
