// Several nodes of one board at once, and runs that are killed, hung or hung up on: real
// build/kelvn690 processes side by side in one upload area with scripted archivers and
// SCAN.EXE, and what each leaves in the tree, the log and its exit code.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/log_text.h"
#include "tests/support/process_state.h"
#include "tests/support/scripted_programs.h"
#include "tests/support/temp_drive.h"
#include "tests/support/wait_for.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

// PKUNZIP.EXE: passes every test; unpacking copies the archive's bytes into CONTENT.TXT.
const std::string kUnzip =
    "case \"$1\" in -t) exit 0 ;; esac\n"
    "cp \"$(host_of \"$prev\")\" \"$(host_of \"$last\")/CONTENT.TXT\" || exit 9\n";

// SCAN.EXE: takes a moment, then finds a virus in whatever holds the marker.
const std::string kScan =
    "sleep 0.3\n"
    "/usr/bin/grep -rqs INFECTED \"$(host_of \"$last\")\" && exit 1\n";

class NodesTest : public ::testing::Test {
 protected:
  NodesTest() : tree(drive.Root()) {
    for (const char* name :
         {"NODE0   .ZIP", "NODE1   .ZIP", "NODE2   .ZIP", "NODE3   .ZIP", "GAME    .ZIP"}) {
      tree.dir_entries.push_back({name, "An upload", 9});
    }
    tree.Write();
    programs.Install("PKUNZIP.EXE", 0, kUnzip);
    programs.Install("SCAN.EXE", 0, kScan);
  }

  // The upload area `area` (C:\<area>\) with its own DIR file.
  void MakeArea(const std::string& area) {
    drive.MakeDir(area);
    fs::copy_file(drive.HostPath("UP/DIR1"), drive.HostPath(area + "/DIR1"),
                  fs::copy_options::overwrite_existing);
  }

  ChildRun Node(const std::string& area, const std::string& upload,
                std::vector<std::string> extra_env = {}, const std::string& speed = "0",
                int stdio_fd = -1) const {
    std::vector<std::string> env = {"KELVANE_DRIVES=" + drive.DrivesSpec(),
                                    std::string("KELVANE_PATH=") + ScriptedPrograms::kDosPath,
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return ChildRun{KELVANE_BUILD_DIR "/kelvn690",
                    {speed, "1", "1", "C:\\" + area + "\\", upload, "DIR1"},
                    env,
                    drive.HostPath("KELVANE"),
                    stdio_fd};
  }

  // Runs the nodes at once; their exit codes in order.
  std::vector<int> RunTogether(const std::vector<ChildRun>& nodes) const {
    std::vector<int> pids;
    for (const ChildRun& node : nodes) pids.push_back(StartChild(node));
    std::vector<int> codes;
    for (int pid : pids) codes.push_back(pid < 0 ? -1 : AwaitChild(pid));
    return codes;
  }

  // Every file of VIRUS by its contents.
  std::multiset<std::string> Quarantined() const {
    std::multiset<std::string> contents;
    if (!fs::exists(drive.HostPath("VIRUS"))) return contents;
    for (const auto& entry : fs::directory_iterator(drive.HostPath("VIRUS"))) {
      // Each copy's note names where it came from; the copies themselves are what is counted.
      if (entry.path().extension() == ".KVH") continue;
      contents.insert(drive.ReadFile("VIRUS/" + entry.path().filename().string()));
    }
    return contents;
  }

  // A pid a script wrote to `relative`, waited for (bounded); 0 when none came.
  pid_t PidFrom(const std::string& relative) const {
    pid_t pid = 0;
    WaitFor([&] {
      std::ifstream in(drive.HostPath(relative));
      return static_cast<bool>(in >> pid) && pid > 0;
    });
    return pid;
  }

  std::string Log() const { return tree.ReadFile("BBS/GFILES/SYSOP.LOG"); }
  std::string Evidence() const {
    return "SYSOP.LOG:\n" + Log() + "\nKELVANE.ERR:\n" + tree.ReadFile("KELVANE/KELVANE.ERR");
  }

  TempDrive drive;
  BbsTree tree;
  ScriptedPrograms programs{drive};
};

// Two and four nodes in one upload area, over many rounds, infected and clean uploads mixed:
// every infected upload found and quarantined (same names from earlier rounds kept beside it),
// every clean one left where it was, and no work directory left behind.
TEST_F(NodesTest, NodesInOneAreaNeverShareAWorkDirectoryNorLoseAnUpload) {
  std::multiset<std::string> expected_quarantine;
  for (const auto& [nodes, rounds] : {std::pair{2, 10}, std::pair{4, 5}}) {
    for (int round = 0; round < rounds; ++round) {
      std::vector<ChildRun> runs;
      std::vector<std::string> contents;
      for (int n = 0; n < nodes; ++n) {
        const bool infected = (round + n) % 2 == 0;
        const std::string name = "NODE" + std::to_string(n) + ".ZIP";
        contents.push_back("PK " + std::to_string(nodes) + "/" + std::to_string(round) + "/" +
                           std::to_string(n) + (infected ? " INFECTED" : " clean"));
        drive.WriteFile("UP/" + name, contents.back());
        if (infected) expected_quarantine.insert(contents.back());
        runs.push_back(Node("UP", name));
      }
      const std::vector<int> codes = RunTogether(runs);
      const std::string where = std::to_string(nodes) + " nodes, round " + std::to_string(round);
      for (int n = 0; n < nodes; ++n) {
        const bool infected = (round + n) % 2 == 0;
        const std::string name = "NODE" + std::to_string(n) + ".ZIP";
        EXPECT_EQ(codes[n], infected ? 24 : 0) << where << ", " << name << "\n" << Evidence();
        if (infected) {
          EXPECT_FALSE(drive.Exists("UP/" + name)) << where << ", " << name;
        } else {
          EXPECT_EQ(drive.ReadFile("UP/" + name), contents[n]) << where << ", " << name;
        }
      }
      EXPECT_EQ(Quarantined(), expected_quarantine) << where << "\n" << Evidence();
      EXPECT_FALSE(drive.Exists("UP/$VSCAN$")) << where;
      if (HasFailure()) return;
    }
  }
  // Nothing of ours left in the area: no hidden staging directory either.
  for (const auto& entry : fs::directory_iterator(drive.HostPath("UP"))) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
}

TEST_F(NodesTest, SameNamedInfectedUploadsFromTwoAreasAreBothKept) {
  MakeArea("UP2");
  std::multiset<std::string> expected;
  for (int round = 0; round < 5; ++round) {
    std::vector<ChildRun> runs;
    for (const std::string area : {"UP", "UP2"}) {
      const std::string contents = "PK " + area + " round " + std::to_string(round) + " INFECTED";
      drive.WriteFile(area + "/GAME.ZIP", contents);
      expected.insert(contents);
      runs.push_back(Node(area, "GAME.ZIP"));
    }
    const std::vector<int> codes = RunTogether(runs);
    EXPECT_EQ(codes, (std::vector<int>{24, 24})) << "round " << round << "\n" << Evidence();
    EXPECT_EQ(Quarantined(), expected) << "round " << round << "\n" << Evidence();
  }
  // Each log line names the file the upload went to, and each copy's note names the area that
  // very copy came from, however the nodes raced for the names.
  for (const auto& entry : fs::directory_iterator(drive.HostPath("VIRUS"))) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".KVH") continue;
    EXPECT_NE(Log().find("C:\\VIRUS\\" + name), std::string::npos) << entry.path() << "\n" << Log();
    const std::string area = drive.ReadFile("VIRUS/" + name).substr(3, 3) == "UP2" ? "UP2" : "UP";
    EXPECT_NE(
        drive.ReadFile("VIRUS/" + name + ".KVH").find("Upload directory: C:\\" + area + "\\\r\n"),
        std::string::npos)
        << name;
  }
}

TEST_F(NodesTest, ConcurrentFirstRunsCreateOneLogAndLoseNoLine) {
  for (int round = 0; round < 5; ++round) {
    fs::remove(drive.HostPath("BBS/GFILES/SYSOP.LOG"));
    std::vector<ChildRun> runs;
    for (int n = 0; n < 4; ++n) {
      const std::string name = "NODE" + std::to_string(n) + ".ZIP";
      drive.WriteFile("UP/" + name, "PK clean");
      runs.push_back(Node("UP", name));
    }
    EXPECT_EQ(RunTogether(runs), (std::vector<int>{0, 0, 0, 0})) << Evidence();
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "Kelvane Logfile v6.90"), 1) << "round " << round << "\n" << log;
    EXPECT_EQ(log.find("\r\n"), 0u) << "the header opens the file\n" << log;
    for (int n = 0; n < 4; ++n) {
      EXPECT_EQ(CountOf(log, "  Filename: NODE" + std::to_string(n) + ".ZIP File Description"), 1)
          << "round " << round << "\n"
          << log;
    }
    EXPECT_EQ(CountOf(log, "Kelvane ran completely without errors...\r\n"), 4) << log;
  }
}

TEST_F(NodesTest, ASysOpDirectoryAsWorkDirIsLeftUntouchedAndTheUploadUnverified) {
  tree.config.WorkDir = "C:\\SYSOP";
  tree.Write();
  drive.WriteFile("SYSOP/MAIL.TXT", "the SysOp's mail");
  drive.WriteFile("SYSOP/NOTES/TODO.TXT", "things to do");
  drive.WriteFile("UP/NODE0.ZIP", "PK INFECTED");
  const auto before = drive.Tree("SYSOP");

  EXPECT_EQ(RunChild(Node("UP", "NODE0.ZIP")), 3) << Evidence();
  EXPECT_EQ(drive.Tree("SYSOP"), before);
  ExpectHeld(drive, "UP", "NODE0.ZIP", "PK INFECTED");
  EXPECT_TRUE(Quarantined().empty());
  EXPECT_NE(tree.ReadFile("KELVANE/KELVANE.ERR").find("[C:\\SYSOP] Not made by Kelvane"),
            std::string::npos)
      << Evidence();
  EXPECT_NE(Log().find("C:\\SYSOP was not made by Kelvane"), std::string::npos) << Evidence();
}

// SCAN.EXE itself hangs (not a tool inside it): at the limit its whole group is killed and the
// run goes on to its end; the upload stays where it was, quarantined nowhere.
TEST_F(NodesTest, AHungScanIsKilledWithItsGroupAtTheLimit) {
  programs.Install("SCAN.EXE", 0,
                   "sleep 60 &\necho $! > '" + drive.HostPath("BIN/SLEEPER.TMP") + "'\nmv '" +
                       drive.HostPath("BIN/SLEEPER.TMP") + "' '" + drive.HostPath("BIN/SLEEPER") +
                       "'\nwait\n");
  drive.WriteFile("UP/NODE0.ZIP", "PK INFECTED");

  const int code = RunChild(Node("UP", "NODE0.ZIP", {"KELVANE_TOOL_TIMEOUT=1"}));
  // A scan cut off at the limit has no verdict: the run ends unverified.
  EXPECT_EQ(code, 3) << Evidence();
  const pid_t sleeper = PidFrom("BIN/SLEEPER");
  ASSERT_GT(sleeper, 0);
  EXPECT_TRUE(WaitFor([&] { return !Alive(sleeper); })) << "left running: " << sleeper;
  ExpectHeld(drive, "UP", "NODE0.ZIP", "PK INFECTED");
  EXPECT_TRUE(Quarantined().empty());
  EXPECT_FALSE(drive.Exists("UP/$VSCAN$"));
  EXPECT_NE(Log().find("Error while scanning - "), std::string::npos) << Evidence();
  EXPECT_EQ(Log().find("No Virus was detected"), std::string::npos) << Evidence();
}

// A run stopped or killed while a program runs: the program goes with it, the upload stays
// where it was, and the next run finds the area clean.
TEST_F(NodesTest, AKilledRunLeavesNoOrphanAndNoLostUpload) {
  struct Case {
    const char* what;
    const char* program;  // the one that hangs until the signal
    int signal_number;
    int exit_code;
  } cases[] = {
      {"SIGTERM during the scan", "SCAN.EXE", SIGTERM, 3},
      {"SIGTERM during the CRC test", "PKUNZIP.EXE", SIGTERM, 3},
      {"SIGINT during the scan", "SCAN.EXE", SIGINT, 3},
      {"SIGKILL during the scan", "SCAN.EXE", SIGKILL, 128 + SIGKILL},
      {"SIGKILL during the CRC test", "PKUNZIP.EXE", SIGKILL, 128 + SIGKILL},
  };
  const std::string pid_file = drive.HostPath("BIN/HUNG");
  const std::string hang = "echo $$ > '" + pid_file + ".tmp'; mv '" + pid_file + ".tmp' '" +
                           pid_file + "'\nexec sleep 60\n";
  for (const Case& c : cases) {
    fs::remove(pid_file);
    fs::remove_all(drive.HostPath("KELVANE/HOLD"));
    programs.Install("PKUNZIP.EXE", 0, kUnzip);
    programs.Install("SCAN.EXE", 0, kScan);
    programs.Install(c.program, 0,
                     std::string(c.program) == "PKUNZIP.EXE"
                         ? "case \"$1\" in -t) " + hang + " ;; esac\n" + kUnzip
                         : hang);
    drive.WriteFile("UP/NODE0.ZIP", "PK INFECTED");
    const int scanner = StartChild(Node("UP", "NODE0.ZIP"));
    ASSERT_GT(scanner, 0);
    const pid_t hung = PidFrom("BIN/HUNG");
    ASSERT_GT(hung, 0) << c.what;
    kill(scanner, c.signal_number);
    EXPECT_EQ(AwaitChild(scanner), c.exit_code) << c.what << "\n" << Evidence();
    EXPECT_TRUE(WaitFor([&] { return !Alive(hung); })) << c.what << ": orphan " << hung;
    // A run killed outright cannot move it: the upload stays where it was, never lost.
    if (c.signal_number == SIGKILL) {
      EXPECT_EQ(drive.ReadFile("UP/NODE0.ZIP"), "PK INFECTED") << c.what;
    } else {
      ExpectHeld(drive, "UP", "NODE0.ZIP", "PK INFECTED");
    }
    EXPECT_TRUE(Quarantined().empty()) << c.what;
    if (c.signal_number != SIGKILL) {
      EXPECT_FALSE(drive.Exists("UP/$VSCAN$")) << c.what;
      EXPECT_TRUE(Log().ends_with(std::string(77, '-') + "\x03"
                                                         "1\r\n"))
          << c.what << "\n"
          << Log();
    }

    // The next run, with programs that work, finds the area clean and does its job.
    programs.Install("PKUNZIP.EXE", 0, kUnzip);
    programs.Install("SCAN.EXE", 0, kScan);
    drive.WriteFile("UP/NODE1.ZIP", "PK clean");
    EXPECT_EQ(RunChild(Node("UP", "NODE1.ZIP")), 0) << c.what << "\n" << Evidence();
    EXPECT_FALSE(drive.Exists("UP/$VSCAN$")) << c.what;
    EXPECT_EQ(drive.ReadFile("UP/NODE1.ZIP"), "PK clean") << c.what;
  }
}

// A door on the caller's terminal: the caller hangs up while SCAN.EXE runs (the pty goes, and
// SIGHUP comes). The run goes on without the caller: the infected upload is quarantined and
// the closing lines are written.
TEST_F(NodesTest, ACallerWhoHangsUpMidScanNeverEndsTheRun) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  const std::string go = drive.HostPath("BIN/GO");
  programs.Install("SCAN.EXE", 0,
                   "echo $PPID > '" + drive.HostPath("BIN/SCANNING.TMP") + "'; mv '" +
                       drive.HostPath("BIN/SCANNING.TMP") + "' '" + drive.HostPath("BIN/SCANNING") +
                       "'\n" + "n=0; while [ ! -e '" + go +
                       "' ] && [ $n -lt 400 ]; do sleep 0.05; "
                       "n=$((n+1)); done\n" +
                       kScan);
  drive.WriteFile("UP/NODE0.ZIP", "PK INFECTED");

  const int scanner = StartChild(Node("UP", "NODE0.ZIP", {"KELVANE_COM1=stdio"}, "2400", slave));
  ASSERT_GT(scanner, 0);
  close(slave);
  ASSERT_GT(PidFrom("BIN/SCANNING"), 0) << Evidence();
  close(master);  // the caller's side of the line goes
  kill(scanner, SIGHUP);
  std::ofstream(go) << "";

  EXPECT_EQ(AwaitChild(scanner), 24) << Evidence();
  EXPECT_FALSE(drive.Exists("UP/NODE0.ZIP"));
  EXPECT_EQ(Quarantined(), (std::multiset<std::string>{"PK INFECTED"})) << Evidence();
  EXPECT_NE(Log().find("System Rebooted after "), std::string::npos) << Evidence();
  EXPECT_FALSE(drive.Exists("UP/$VSCAN$"));
}

}  // namespace
}  // namespace kelvane::test
