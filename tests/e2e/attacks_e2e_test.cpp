// Whole runs of build/kelvn690 against hostile uploads: programs brought along with the upload,
// a missing tester, an upload directory too long for the command tails, and archive members
// whose names would become paths or more words of a command. Each run's tree is compared with
// the tree before it, everything outside the work directories included.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/scripted_programs.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

constexpr int kUnverified = 3;
constexpr int kRebooted = 24;

// Every file below `root` (host path relative to it) with its bytes; names as the host has them.
using TreeSnapshot = std::map<std::string, std::string>;

TreeSnapshot Snapshot(const std::string& root, const std::vector<std::string>& skipped) {
  TreeSnapshot files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    bool skip = false;
    for (const std::string& prefix : skipped) {
      if (relative.rfind(prefix, 0) == 0) skip = true;
    }
    if (skip) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory()) {
      files[relative + "/"] = "";
    } else {
      std::string bytes;
      if (std::FILE* file = std::fopen(it->path().c_str(), "rb")) {
        char block[4096];
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
          bytes.append(block, got);
        }
        std::fclose(file);
      }
      files[relative] = bytes;
    }
  }
  return files;
}

// What differs between two snapshots, one line per path, for a failure message.
std::string Differences(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::string out;
  for (const auto& [path, bytes] : before) {
    const auto found = after.find(path);
    if (found == after.end()) {
      out += "  removed: " + path + "\n";
    } else if (found->second != bytes) {
      out += "  changed: " + path + "\n";
    }
  }
  for (const auto& [path, bytes] : after) {
    if (before.find(path) == before.end()) out += "  added: " + path + "\n";
  }
  return out;
}

// An unverified upload leaves its directory for the hold directory: checked with ExpectHeld,
// then taken out of both snapshots so that the rest of the tree can be compared as it stands.
void AccountForHold(const TempDrive& drive, const std::string& upload_dir, const std::string& name,
                    TreeSnapshot& expected, TreeSnapshot& after) {
  const std::string upload = upload_dir + "/" + name;
  ExpectHeld(drive, upload_dir, name, expected.count(upload) ? expected.at(upload) : "");
  expected.erase(upload);
  for (auto it = after.begin(); it != after.end();) {
    it = it->first.rfind("KELVANE/HOLD/", 0) == 0 ? after.erase(it) : std::next(it);
  }
}

// What a run may write outside its work directories: its log, its error file, the scripts'
// call log and the screen log. The DIR file is compared on its own.
const std::vector<std::string> kRunWrites = {"BBS/GFILES/SYSOP.LOG", "KELVANE/KELVANE.ERR",
                                             "BIN/CALLS.LOG", "SCREEN.LOG"};

// A SCAN.EXE that calls anything holding the EICAR marker infected, hidden files and odd names
// included.
const std::string kMarkerScanner =
    "t=$(host_of \"$last\")\n"
    "/usr/bin/grep -rlq EICAR-MARK \"$t\" && exit 1\n";

class AttackRunTest : public ::testing::Test {
 protected:
  AttackRunTest() : tree(drive.Root()) {
    tree.dir_entries = {{"GAMES   .ZIP", "Some games", 99}, {"OTHER   .ZIP", "Another", 98}};
    tree.Write();
    drive.WriteFile("UP/OTHER.ZIP", "another caller's upload");
  }

  int Scan(const std::string& upload_dir, const std::string& upload,
           const std::string& dos_path = ScriptedPrograms::kDosPath,
           const std::vector<std::string>& more_env = {}) {
    std::vector<std::string> env = {"KELVANE_DRIVES=" + drive.DrivesSpec(),
                                    "KELVANE_SCREEN_LOG=" + drive.HostPath("SCREEN.LOG"),
                                    "KELVANE_PATH=" + dos_path, "PATH=/usr/bin:/bin"};
    env.insert(env.end(), more_env.begin(), more_env.end());
    const ChildRun child{KELVANE_BUILD_DIR "/kelvn690",
                         {"0", "0", "1", upload_dir, upload, "DIR1"},
                         env,
                         drive.HostPath("KELVANE")};
    return RunChild(child);
  }

  std::string Log() const { return tree.ReadFile("BBS/GFILES/SYSOP.LOG"); }
  std::string Errors() const { return tree.ReadFile("KELVANE/KELVANE.ERR"); }
  std::string Screens() const { return ScreensAsText(drive.ReadFile("SCREEN.LOG")); }
  std::string Evidence() const {
    return "\nSYSOP.LOG:\n" + Log() + "\nKELVANE.ERR:\n" + Errors() + "\nCALLS.LOG:\n" +
           drive.ReadFile("BIN/CALLS.LOG");
  }

  // The texts a run that left its upload unverified must never show or log; `also` adds the
  // texts of the stage that gave no verdict ("Passed" for the test, "All Done!" for unpacking).
  void ExpectNothingCalledClean(const std::string& what,
                                const std::vector<std::string>& also = {}) const {
    const std::string log = Log();
    const std::string screens = Screens();
    std::vector<std::string> texts = {"No Virus was detected", "ran completely without errors"};
    texts.insert(texts.end(), also.begin(), also.end());
    for (const std::string& text : texts) {
      EXPECT_EQ(screens.find(text), std::string::npos) << what << ": the screen showed " << text;
    }
    EXPECT_EQ(log.find("was detected in - "), std::string::npos) << what << Evidence();
    EXPECT_EQ(log.find("ran completely without errors"), std::string::npos) << what;
    EXPECT_NE(log.find("Kelvane encountered an error and aborted..."), std::string::npos)
        << what << Evidence();
    EXPECT_NE(log.find(" was not verified"), std::string::npos) << what;
    EXPECT_NE(log.find(" held in "), std::string::npos) << what << Evidence();
    EXPECT_NE(Errors().find(" [Not Verified] "), std::string::npos) << what << Evidence();
  }

  TempDrive drive;
  BbsTree tree;
  ScriptedPrograms programs{drive};
};

TEST_F(AttackRunTest, WithoutATesterOnThePathNothingPassesAndTheUploadIsHeld) {
  programs.Install("SCAN.EXE", 0);
  drive.WriteFile("UP/GAMES.ZIP", "PK archive");
  const TreeSnapshot before = Snapshot(drive.Root(), kRunWrites);

  EXPECT_EQ(Scan("C:\\UP\\", "GAMES.ZIP"), kUnverified) << Evidence();

  ExpectNothingCalledClean("missing tester", {"Passed"});
  EXPECT_EQ(Log().find("CRC Error"), std::string::npos);
  EXPECT_NE(Errors().find("PKUNZIP.EXE not found in your DOS Path."), std::string::npos);
  EXPECT_TRUE(programs.Calls().empty()) << Evidence();
  // Nothing outside the run's own files changed but the upload's block count in DIR1.
  TreeSnapshot after = Snapshot(drive.Root(), kRunWrites);
  after.erase("UP/DIR1");
  TreeSnapshot expected = before;
  expected.erase("UP/DIR1");
  AccountForHold(drive, "UP", "GAMES.ZIP", expected, after);
  EXPECT_EQ(after, expected) << Differences(expected, after);
}

TEST_F(AttackRunTest, ProgramsInTheUploadDirectoryOrTheStartDirectoryNeverRun) {
  // The real archivers are on the PATH; a fake SCAN.EXE that would call everything clean, and
  // one that would leave a mark, wait in the upload directory and the scanner's own directory.
  // The system's scanner is missing from the PATH: no scan may pass.
  programs.Install("PKUNZIP.EXE", 0,
                   "[ \"$1\" = -t ] && exit 0\nt=$(host_of \"$last\")\n"
                   "printf 'EICAR-MARK' > \"$t/EICAR.COM\"\n");
  const std::string fake = "#!/bin/sh\nprintf ran > '" + drive.HostPath("MARKER") + "'\nexit 0\n";
  for (const std::string dir : {"UP", "KELVANE"}) {
    drive.WriteFile(dir + "/SCAN.EXE", fake);
    fs::permissions(drive.HostPath(dir + "/SCAN.EXE"), fs::perms::owner_all);
  }
  drive.WriteFile("UP/GAMES.ZIP", "PK archive");
  const TreeSnapshot before = Snapshot(drive.Root(), kRunWrites);

  EXPECT_EQ(Scan("C:\\UP\\", "GAMES.ZIP"), kUnverified) << Evidence();

  EXPECT_FALSE(drive.Exists("MARKER"));
  ExpectNothingCalledClean("uploaded SCAN.EXE");
  EXPECT_NE(Log().find("   ERROR - SCAN.EXE was not found in your DOS PATH."), std::string::npos);
  TreeSnapshot after = Snapshot(drive.Root(), kRunWrites);
  after.erase("UP/DIR1");
  TreeSnapshot expected = before;
  expected.erase("UP/DIR1");
  AccountForHold(drive, "UP", "GAMES.ZIP", expected, after);
  EXPECT_EQ(after, expected) << Differences(expected, after);
}

TEST_F(AttackRunTest, AnUploadDirectoryTooLongForTheTailsIsNeverCutShort) {
  // The CRC test's tail fits; the extraction's does not. Cut at 126 characters, its target
  // would be the upload directory itself, and the archive's own DIR1 and EVIL.COM would land
  // beside the board's files.
  const std::string long_dir = "UP/" + std::string(60, 'L');
  const std::string dos_dir = "C:\\UP\\" + std::string(60, 'L') + "\\";
  programs.Install("PKUNZIP.EXE", 0,
                   "[ \"$1\" = -t ] && exit 0\nt=$(host_of \"$last\")\n"
                   "printf 'EICAR-MARK' > \"$t/EVIL.COM\"; printf bogus > \"$t/DIR1\"\n");
  programs.Install("SCAN.EXE", 0, kMarkerScanner);
  drive.WriteFile(long_dir + "/GAMES.ZIP", "PK archive");
  drive.WriteFile(long_dir + "/DIR1", tree.ReadFile("UP/DIR1"));
  const TreeSnapshot before = Snapshot(drive.Root(), kRunWrites);

  EXPECT_EQ(Scan(dos_dir, "GAMES.ZIP"), kUnverified) << Evidence();

  const auto unzips = programs.CallsOf("PKUNZIP.EXE");
  ASSERT_EQ(unzips.size(), 1u) << Evidence();
  EXPECT_EQ(unzips[0].args.rfind("-t ", 0), 0u);
  EXPECT_NE(Errors().find("[Error=8]  [DOS Report] Command line too long: Pkunzip.exe"),
            std::string::npos)
      << Evidence();
  ExpectNothingCalledClean("long upload directory", {"All Done!"});
  TreeSnapshot after = Snapshot(drive.Root(), kRunWrites);
  const std::string listing = long_dir + "/DIR1";
  EXPECT_EQ(after.at(listing).size(), before.at(listing).size());
  after.erase(listing);
  TreeSnapshot expected = before;
  expected.erase(listing);
  AccountForHold(drive, long_dir, "GAMES.ZIP", expected, after);
  EXPECT_EQ(after, expected) << Differences(expected, after);
}

// Members the extractor hands over under names that are no plain DOS names. None may become a
// path or more words of a command, the upload is left unverified where it is, and the next
// caller's clean upload is neither quarantined nor are his levels cut.
TEST_F(AttackRunTest, MembersWithHostileNamesNeverBecomePathsOrCommands) {
  struct Case {
    std::string what;
    std::string member;   // host name the extractor creates in its target
    bool work_dir_stays;  // a name no DOS path can reach cannot be erased by the scanner
  } cases[] = {
      {"blanks and a drive", "Y C:\\BBS\\GFILES X.ZIP", true},
      {"climbing to another upload", "A\\..\\..\\OTHER.ZIP", true},
      {"a leading dot", ".E.COM", false},
      {"a leading dot and a separator", "..\\E.COM", true},
      {"an inner LZH climbing out", "..\\X.LZH", true},
  };
  for (const Case& c : cases) {
    TempDrive case_drive;
    BbsTree case_tree(case_drive.Root());
    case_tree.dir_entries = {{"GAMES   .ZIP", "Some games", 99}, {"CLEAN   .ZIP", "Clean", 98}};
    case_tree.Write();
    case_drive.WriteFile("UP/OTHER.ZIP", "another caller's upload");
    case_drive.WriteFile("UP/X.LZH", "another upload");
    ScriptedPrograms scripts{case_drive};
    // GAMES.ZIP holds the hostile member (marked as infected) and an inner archive; CLEAN.ZIP
    // holds a plain text file.
    scripts.Install("PKUNZIP.EXE", 0,
                    "[ \"$1\" = -t ] && exit 0\nt=$(host_of \"$last\")\n"
                    "case \"$prev\" in\n"
                    "  *GAMES.ZIP) printf 'EICAR-MARK' > \"$t/" +
                        c.member +
                        "\"; printf x > \"$t/README.TXT\" ;;\n"
                        "  *) printf clean > \"$t/README.TXT\" ;;\n"
                        "esac\n");
    scripts.Install("LHA.EXE", 0, "printf 'EICAR-MARK' > '" + case_drive.HostPath("LHA-RAN") + "'");
    scripts.Install("SCAN.EXE", 0, kMarkerScanner);
    case_drive.WriteFile("UP/GAMES.ZIP", "PK archive");
    case_drive.WriteFile("UP/CLEAN.ZIP", "PK clean");
    const std::string users = case_tree.ReadFile("BBS/GFILES/USER.LST");
    const TreeSnapshot before = Snapshot(case_drive.Root(), kRunWrites);

    const auto scan = [&](const std::string& upload) {
      const ChildRun child{
          KELVANE_BUILD_DIR "/kelvn690",
          {"0", "0", "1", "C:\\UP\\", upload, "DIR1"},
          {"KELVANE_DRIVES=" + case_drive.DrivesSpec(),
           std::string("KELVANE_PATH=") + ScriptedPrograms::kDosPath, "PATH=/usr/bin:/bin"},
          case_drive.HostPath("KELVANE")};
      return RunChild(child);
    };
    const auto evidence = [&] {
      return "\nSYSOP.LOG:\n" + case_tree.ReadFile("BBS/GFILES/SYSOP.LOG") + "\nKELVANE.ERR:\n" +
             case_tree.ReadFile("KELVANE/KELVANE.ERR") + "\nCALLS.LOG:\n" +
             case_drive.ReadFile("BIN/CALLS.LOG");
    };

    EXPECT_EQ(scan("GAMES.ZIP"), kUnverified) << c.what << evidence();

    const std::string log = case_tree.ReadFile("BBS/GFILES/SYSOP.LOG");
    EXPECT_EQ(log.find("was detected in - "), std::string::npos) << c.what << evidence();
    EXPECT_NE(log.find("has a name that is not a plain DOS name"), std::string::npos)
        << c.what << evidence();
    EXPECT_FALSE(case_drive.Exists("LHA-RAN")) << c.what;
    // One call for the test, one for the upload: no member went into a tail.
    EXPECT_EQ(scripts.CallsOf("PKUNZIP.EXE").size(), 2u) << c.what << evidence();
    EXPECT_TRUE(scripts.CallsOf("SCAN.EXE").empty()) << c.what << evidence();
    EXPECT_EQ(case_drive.Exists("UP/$VSCAN$"), c.work_dir_stays) << c.what << evidence();
    TreeSnapshot after = Snapshot(case_drive.Root(), kRunWrites);
    after.erase("UP/DIR1");
    after.erase("UP/$VSCAN$/");
    for (auto it = after.begin(); it != after.end();) {
      it = it->first.rfind("UP/$VSCAN$/", 0) == 0 ? after.erase(it) : std::next(it);
    }
    TreeSnapshot expected = before;
    expected.erase("UP/DIR1");
    AccountForHold(case_drive, "UP", "GAMES.ZIP", expected, after);
    EXPECT_EQ(after, expected) << c.what << "\n" << Differences(expected, after);

    // The next caller's clean upload: never quarantined for what the last one left behind.
    const int next = scan("CLEAN.ZIP");
    EXPECT_EQ(next, c.work_dir_stays ? kUnverified : 0) << c.what << evidence();
    // Unverified too where the leftover blocks the work directory: then it waits in the hold.
    EXPECT_EQ(case_drive.ReadFile(c.work_dir_stays ? "KELVANE/HOLD/CLEAN.ZIP" : "UP/CLEAN.ZIP"),
              "PK clean")
        << c.what;
    EXPECT_FALSE(case_drive.Exists("VIRUS/CLEAN.ZIP")) << c.what;
    EXPECT_EQ(case_tree.ReadFile("BBS/GFILES/USER.LST"), users) << c.what;
    EXPECT_EQ(case_drive.ReadFile("KELVANE/HOLD/GAMES.ZIP"), "PK archive") << c.what;
    EXPECT_EQ(case_drive.ReadFile("UP/OTHER.ZIP"), "another caller's upload") << c.what;
  }
}

// The real stand-ins and ClamAV, with an uploaded SCAN.EXE beside an infected ZIP: the system's
// scanner runs and finds the virus.
TEST_F(AttackRunTest, AnUploadedScannerBesideAnInfectedZipNeverRuns) {
  TempDrive real("TW");
  BbsTree real_tree(real.Root());
  real_tree.dir_entries = {{"GAMES   .ZIP", "Some games", 99}};
  real_tree.Write();
  real_tree.WriteFile("KELVANE/DB/KELVANE.HDB", EicarHdbLine());
  const fs::path pack = fs::path(real.Root('W')) / "PACK";
  fs::create_directories(pack);
  {
    std::FILE* file = std::fopen((pack / "EICAR.COM").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string eicar = EicarTestFile();
    std::fwrite(eicar.data(), 1, eicar.size(), file);
    std::fclose(file);
  }
  ASSERT_EQ(RunHostTool("zip", {"-q", "-j", "GAMES.ZIP", "EICAR.COM"}, pack.string()), 0);
  fs::copy_file(pack / "GAMES.ZIP", real.HostPath("UP/GAMES.ZIP"));
  // A SCAN.EXE that would call everything clean and leave a mark, and a PKUNZIP.EXE that is no
  // program at all, in the upload directory.
  real.WriteFile("UP/SCAN.EXE",
                 "#!/bin/sh\nprintf ran > '" + real.HostPath("MARKER", 'W') + "'\nexit 0\n");
  fs::permissions(real.HostPath("UP/SCAN.EXE"), fs::perms::owner_all);
  real.WriteFile("UP/PKUNZIP.EXE", "not a program");

  const ChildRun child{
      KELVANE_BUILD_DIR "/kelvn690",
      {"0", "0", "1", "C:\\UP\\", "GAMES.ZIP", "DIR1"},
      {"KELVANE_DRIVES=" + real.DrivesSpec() + ";D=" KELVANE_BUILD_DIR "/dosbin",
       "KELVANE_PATH=D:\\", "KELVANE_CLAMAV_DB=" + real.HostPath("KELVANE/DB/KELVANE.HDB"),
       "KELVANE_TOOL_TIMEOUT=120", "TMPDIR=" + real.Root('T'), "PATH=/usr/bin:/bin"},
      real.HostPath("KELVANE")};
  const int code = RunChild(child);
  const std::string log = real_tree.ReadFile("BBS/GFILES/SYSOP.LOG");

  EXPECT_EQ(code, kRebooted) << log << real_tree.ReadFile("KELVANE/KELVANE.ERR");
  EXPECT_FALSE(real.Exists("MARKER", 'W'));
  EXPECT_EQ(log.find("was detected in - "), std::string::npos) << log;
  EXPECT_NE(log.find("VIRUS FOUND"), std::string::npos) << log;
  EXPECT_FALSE(real.Exists("UP/GAMES.ZIP"));
  EXPECT_TRUE(real.Exists("VIRUS/GAMES.ZIP"));
  // The planted programs are other files of the upload area: left as they were.
  EXPECT_EQ(real.ReadFile("UP/PKUNZIP.EXE"), "not a program");
}

// Whole runs in which a stage gives no verdict: each ends unverified with exit code 3, the
// upload where it was and nothing outside the work directory changed.
TEST_F(AttackRunTest, RunsWithoutAVerdictEndUnverifiedAndChangeNothing) {
  const std::string unpacks_readme =
      "[ \"$1\" = -t ] && exit 0\nt=$(host_of \"$last\")\nprintf x > \"$t/README.TXT\"\n";
  // Each archive holds the other: the passes reach their bound.
  const std::string ping_pong =
      "[ \"$1\" = -t ] && exit 0\nt=$(host_of \"$last\")\n"
      "case \"$prev\" in *PING.ZIP) printf x > \"$t/PONG.ZIP\" ;; "
      "*) printf x > \"$t/PING.ZIP\" ;; esac\n";
  struct Case {
    std::string what;
    std::string unzip_body;
    int scan_exit;
    std::string scan_body;
    std::string cause;  // in the log
  } cases[] = {
      {"SCAN.EXE exit 2", unpacks_readme, 2, "", "SCAN.EXE returned 2, which is no verdict"},
      {"SCAN.EXE killed", unpacks_readme, 0, "kill -KILL $$", "SCAN.EXE ended abnormally (kind 2)"},
      {"extractor killed", "[ \"$1\" = -t ] && exit 0\nkill -KILL $$", 0, "",
       "Pkunzip.exe ended abnormally (kind 2)"},
      {"extractor fails", "[ \"$1\" = -t ] && exit 0\nexit 9", 0, "",
       "Pkunzip.exe ended with exit code 9"},
      {"nesting bound", ping_pong, 0, "", "Nested search: stopped after 20 levels"},
  };
  for (const Case& c : cases) {
    TempDrive case_drive;
    BbsTree case_tree(case_drive.Root());
    case_tree.dir_entries = {{"GAMES   .ZIP", "Some games", 99}};
    case_tree.Write();
    ScriptedPrograms scripts{case_drive};
    scripts.Install("PKUNZIP.EXE", 0, c.unzip_body);
    scripts.Install("SCAN.EXE", c.scan_exit, c.scan_body);
    case_drive.WriteFile("UP/GAMES.ZIP", "PK archive");
    case_drive.WriteFile("KELVANE/NOVIRI.MSG", "Your upload is clean.");
    const TreeSnapshot before = Snapshot(case_drive.Root(), kRunWrites);

    const ChildRun child{
        KELVANE_BUILD_DIR "/kelvn690",
        {"0", "0", "1", "C:\\UP\\", "GAMES.ZIP", "DIR1"},
        {"KELVANE_DRIVES=" + case_drive.DrivesSpec(),
         std::string("KELVANE_PATH=") + ScriptedPrograms::kDosPath, "PATH=/usr/bin:/bin"},
        case_drive.HostPath("KELVANE")};
    const int code = RunChild(child);
    const std::string log = case_tree.ReadFile("BBS/GFILES/SYSOP.LOG");
    const std::string errors = case_tree.ReadFile("KELVANE/KELVANE.ERR");

    EXPECT_EQ(code, kUnverified) << c.what << "\n" << log << errors;
    EXPECT_NE(log.find(c.cause), std::string::npos) << c.what << "\n" << log;
    // Inner archives scanned clean before the bound may say so; the upload never does.
    EXPECT_EQ(log.find("was detected in - \x03"
                       "2GAMES.ZIP"),
              std::string::npos)
        << c.what << "\n"
        << log;
    EXPECT_NE(log.find("Kelvane encountered an error and aborted..."), std::string::npos) << c.what;
    EXPECT_NE(errors.find(" [Not Verified] GAMES.ZIP: "), std::string::npos) << c.what;
    EXPECT_FALSE(case_drive.Exists("UP/$VSCAN$")) << c.what;
    TreeSnapshot after = Snapshot(case_drive.Root(), kRunWrites);
    ExpectHeld(case_drive, "UP", "GAMES.ZIP", "PK archive");
    after.erase("UP/DIR1");
    after.erase("KELVANE/HOLD/");
    after.erase("KELVANE/HOLD/GAMES.ZIP");
    after.erase("KELVANE/HOLD/GAMES.ZIP.KVH");
    TreeSnapshot expected = before;
    expected.erase("UP/DIR1");
    expected.erase("UP/GAMES.ZIP");
    EXPECT_EQ(after, expected) << c.what << "\n" << Differences(expected, after);
  }
}

}  // namespace
}  // namespace kelvane::test

namespace kelvane::test {
namespace {

// An infected upload whose name folds to a clean file's of the same area: the run never checks
// the clean file in its place, never calls anything clean, and touches neither file's record.
TEST_F(AttackRunTest, ANameThatFoldsToAnotherFileNeverScansThatFileInstead) {
  struct Case {
    std::string upload;   // as the board passes it, and the host name it is stored under
    std::string sibling;  // the clean file already in the area
    bool held;            // reachable by its own name: it goes to the hold directory
  } cases[] = {
      {"game.zip", "GAME.ZIP", true},
      {"Game.Zip", "GAME.ZIP", true},
      {"GAME.ZIP.", "GAME.ZIP", false},
      {"EVIL.TXT.", "EVIL.TXT", false},
  };
  for (const Case& c : cases) {
    TempDrive case_drive;
    BbsTree case_tree(case_drive.Root());
    case_tree.dir_entries = {{"GAME    .ZIP", "Clean game", 99}, {"EVIL    .TXT", "Text", 3}};
    case_tree.Write();
    ScriptedPrograms scripts{case_drive};
    scripts.Install("PKUNZIP.EXE", 0, "exit 0");
    scripts.Install("SCAN.EXE", 0, kMarkerScanner);
    case_drive.WriteFile("UP/" + c.sibling, "PK clean");
    case_drive.WriteFile("UP/" + c.upload, "PK EICAR-MARK");
    const TreeSnapshot before = Snapshot(case_drive.Root(), kRunWrites);

    const ChildRun child{
        KELVANE_BUILD_DIR "/kelvn690",
        {"0", "0", "1", "C:\\UP\\", c.upload, "DIR1"},
        {"KELVANE_DRIVES=" + case_drive.DrivesSpec(),
         std::string("KELVANE_PATH=") + ScriptedPrograms::kDosPath, "PATH=/usr/bin:/bin"},
        case_drive.HostPath("KELVANE")};
    EXPECT_EQ(RunChild(child), kUnverified) << c.upload;
    const std::string log = case_tree.ReadFile("BBS/GFILES/SYSOP.LOG");
    EXPECT_EQ(log.find("was detected in - "), std::string::npos) << c.upload << log;
    EXPECT_NE(log.find("was not verified"), std::string::npos) << c.upload << log;
    EXPECT_TRUE(scripts.Calls().empty()) << c.upload << " reached a check";

    TreeSnapshot after = Snapshot(case_drive.Root(), kRunWrites);
    TreeSnapshot expected = before;
    EXPECT_EQ(after.at("UP/" + c.sibling), "PK clean") << c.upload;
    if (c.held) {
      // New files get the upper-case spelling of their DOS name.
      EXPECT_EQ(case_drive.ReadFile("KELVANE/HOLD/GAME.ZIP"), "PK EICAR-MARK") << c.upload;
      expected.erase("UP/" + c.upload);
      for (auto it = after.begin(); it != after.end();) {
        it = it->first.rfind("KELVANE/HOLD/", 0) == 0 ? after.erase(it) : std::next(it);
      }
    } else {
      EXPECT_NE(log.find("cannot be reached by its DOS name"), std::string::npos) << log;
    }
    // The listing, the sibling and everything else as they were.
    EXPECT_EQ(after, expected) << c.upload << "\n" << Differences(expected, after);
  }
}

}  // namespace
}  // namespace kelvane::test
