// Whole runs of build/kelvn690 through the upload checks, with scripted archivers and SCAN.EXE
// on the PATH: what each leaves in the tree, the log and the exit code.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/log_text.h"
#include "tests/support/scripted_programs.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

// SCAN.EXE that finds a virus in a directory holding VIRUS.COM, or in a file marked INFECTED.
const std::string kScanner =
    "t=$(host_of \"$last\")\n"
    "[ -e \"$t/VIRUS.COM\" ] && exit 1\n"
    "[ -f \"$t\" ] && /usr/bin/grep -q INFECTED \"$t\" && exit 1\n";

struct Case {
  std::string name;
  std::string upload;
  int tester_exit;                     // PKUNZIP.EXE's exit code, for testing and unpacking
  std::vector<std::string> unpacked;   // what unpacking GAMES.ZIP puts into the target
  int exit_code;                       // the scanner's exit code
  std::string kept_in;                 // where the upload is afterwards ("" = nowhere)
  std::vector<std::string> log_lines;  // lines the log holds
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ChecksRunTest : public ::testing::TestWithParam<Case> {
 protected:
  ChecksRunTest() : tree(drive.Root()) {
    tree.dir_entries = {{"GAMES   .ZIP", "Some games", 99}, {"NOTES   .TXT", "Notes", 99}};
    tree.Write();
  }

  int Scan(const std::string& upload) {
    const ChildRun child{
        KELVANE_BUILD_DIR "/kelvn690",
        {"0", "0", "1", "C:\\UP\\", upload, "DIR1"},
        {"KELVANE_DRIVES=" + drive.DrivesSpec(),
         "KELVANE_SCREEN_LOG=" + drive.HostPath("SCREEN.LOG"),
         std::string("KELVANE_PATH=") + ScriptedPrograms::kDosPath, "PATH=/usr/bin:/bin"},
        drive.HostPath("KELVANE")};
    return RunChild(child);
  }

  std::string Log() const { return tree.ReadFile("BBS/GFILES/SYSOP.LOG"); }
  std::string Evidence() const {
    return "SYSOP.LOG:\n" + Log() + "\nKELVANE.ERR:\n" + tree.ReadFile("KELVANE/KELVANE.ERR") +
           "\nCALLS.LOG:\n" + drive.ReadFile("BIN/CALLS.LOG");
  }

  TempDrive drive;
  BbsTree tree;
  ScriptedPrograms programs{drive};
};

TEST_P(ChecksRunTest, LeavesTheTreeTheLogAndTheExitCode) {
  const Case& c = GetParam();
  programs.Install(
      "PKUNZIP.EXE", c.tester_exit,
      ScriptedPrograms::WritesFiles({{"\\GAMES.ZIP", c.unpacked}, {"\\INNER.ZIP", {"VIRUS.COM"}}}));
  programs.Install("SCAN.EXE", 0, kScanner);
  const std::string contents = c.upload == "NOTES.TXT" ? "INFECTED notes" : "PK archive";
  drive.WriteFile("UP/" + c.upload, contents);

  EXPECT_EQ(Scan(c.upload), c.exit_code) << Evidence();

  for (const std::string dir : {"UP", "BAD-CRC", "VIRUS"}) {
    const std::string path = dir + "/" + c.upload;
    if (dir == c.kept_in) {
      EXPECT_EQ(drive.ReadFile(path), contents) << path << "\n" << Evidence();
    } else {
      EXPECT_FALSE(drive.Exists(path)) << path << "\n" << Evidence();
    }
  }
  EXPECT_FALSE(drive.Exists("UP/$VSCAN$")) << Evidence();
  EXPECT_EQ(programs.CallsOf("SCAN.EXE").empty(), c.tester_exit != 0) << Evidence();
  const std::string log = Log();
  for (const std::string& line : c.log_lines) {
    EXPECT_NE(log.find(line + "\r\n"), std::string::npos) << line << "\n" << Evidence();
  }
}

// One row per upload: name, upload, tester exit, what GAMES.ZIP unpacks to, exit code, where
// the upload ends up, log lines.
INSTANTIATE_TEST_SUITE_P(
    Uploads, ChecksRunTest,
    ::testing::Values(
        Case{"CleanZip",
             "GAMES.ZIP",
             0,
             {"README.TXT"},
             0,
             "UP",
             {Cc(3) + "  No " + Cc(2) + "Virus " + Cc(3) + "was detected in - " + Cc(2) +
                  "GAMES.ZIP",
              Cc(2) + "  Kelvane ran completely without errors..."}},
        Case{"DamagedZip",
             "GAMES.ZIP",
             3,
             {},
             0,
             "BAD-CRC",
             {Cc(3) + "  A Possible " + Cc(8) + "CRC Error " + Cc(3) + "was detected in " + Cc(7) +
                  "GAMES.ZIP",
              "  C:\\UP\\GAMES.ZIP Deleted",
              Cc(7) + "  Kelvane encountered an error and aborted..."}},
        Case{"InfectedText",
             "NOTES.TXT",
             0,
             {},
             24,
             "VIRUS",
             {"   \aNOTES.TXT" + Cc(8) + " moved to " + Cc(2) + "C:\\VIRUS\\NOTES.TXT",
              Cc(7) + "  System Rebooted after " + Cc(8) + "VIRUS FOUND"}},
        Case{"NestedInfection",
             "GAMES.ZIP",
             0,
             {"INNER.ZIP"},
             24,
             "VIRUS",
             {Cc(9) + "  Nested File INNER.ZIP Found in Level [1] and Processed...",
              Cc(2) + "  GAMES.ZIP " + Cc(8) + "moved to " + Cc(2) + "C:\\VIRUS\\GAMES.ZIP",
              Cc(3) + "  Users SL/DSL has been adjusted to 1/1",
              Cc(7) + "  System Rebooted after " + Cc(8) + "VIRUS FOUND"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace kelvane::test
