// Uploads checked by build/kelvn690 with the real stand-ins, SCAN.EXE sharing three resident
// clamds of the test's own (two on unix sockets, one over TCP on the loopback, all with a
// database written here): the scans are spread over them, the others take over from one that
// is stopped in the middle of the series, and with all of them stopped no upload is called
// clean: each is held. The same for a sweep of the file area: one daemon stopped while it runs,
// then none left, where the sweep stops and leaves every file where it is.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/check_support.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/clamd_support.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/log_text.h"
#include "tests/support/made_files.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

constexpr int kClean = 0;
constexpr int kUnverified = 3;
constexpr int kRebooted = 24;

// The test's three daemons: two on unix sockets in DA and DB, one on a free loopback port in
// DT, with the database of KELVANE\\DB; stopped when it goes.
struct Daemons {
  explicit Daemons(const TempDrive& drive) {
    const int port = FreeLoopbackPort();
    if (port <= 0) return;
    a = std::make_unique<Clamd>(drive.HostPath("DA", 'W'), drive.HostPath("KELVANE/DB"));
    b = std::make_unique<Clamd>(drive.HostPath("DB", 'W'), drive.HostPath("KELVANE/DB"));
    t = std::make_unique<Clamd>(drive.HostPath("DT", 'W'), drive.HostPath("KELVANE/DB"), port);
  }
  bool Ready() const { return t && a->Ready() && b->Ready() && t->Ready(); }
  /// KELVANE_CLAMD_SOCKET for the three.
  std::string Setting() const { return a->Setting() + "," + b->Setting() + "," + t->Setting(); }

  std::unique_ptr<Clamd> a;
  std::unique_ptr<Clamd> b;
  std::unique_ptr<Clamd> t;
};

struct Upload {
  std::string name;
  std::string bytes;
  int expected;  // the scanner's exit code
};

class SeveralDaemonsRunTest : public ::testing::Test {
 protected:
  SeveralDaemonsRunTest() : drive("TW"), tree(drive.Root()) {
    for (int i = 1; i <= 6; ++i) {
      const std::string text = "Clean game number " + std::to_string(i) + "\r\n";
      uploads.push_back({"GAME" + std::to_string(i) + ".ZIP",
                         MakeStoredZip({{"README.TXT", text}, {"PLAY.BAT", "@echo off\r\n"}}),
                         kClean});
    }
    for (int i = 1; i <= 2; ++i) {
      uploads.push_back({"EVIL" + std::to_string(i) + ".ZIP",
                         MakeStoredZip({{"README.TXT", "hello"}, {"TOOL.COM", EicarTestFile()}}),
                         kRebooted});
    }
    for (const Upload& upload : uploads) {
      const std::string base = upload.name.substr(0, upload.name.find('.'));
      tree.dir_entries.push_back(
          {base + std::string(8 - base.size(), ' ') + ".ZIP", "An upload", 9});
    }
    tree.Write();
    drive.WriteFile("KELVANE/DB/KELVANE.HDB", EicarHdbLine());
    drive.WriteFile("KELVANE/DB/KELVANE.NDB", EicarBodyNdbLine());
    for (const char* dir : {"DA", "DB", "DT"}) drive.MakeDir(dir, 'W');
  }

  int Run(const Upload& upload, const std::string& setting) {
    drive.WriteFile("UP/" + upload.name, upload.bytes);
    ChildRun run = ScannerWithStandIns(drive, upload.name);
    run.env.push_back("KELVANE_CLAMD_SOCKET=" + setting);
    return RunChild(run);
  }

  // Checks where the upload is after a run that ended with `code`.
  void ExpectPlaced(const Upload& upload, int code) {
    EXPECT_EQ(code, upload.expected) << upload.name << Evidence();
    if (upload.expected == kClean) {
      EXPECT_EQ(drive.ReadFile("UP/" + upload.name), upload.bytes) << upload.name;
    } else {
      EXPECT_FALSE(drive.Exists("UP/" + upload.name)) << upload.name;
      EXPECT_EQ(drive.ReadFile("VIRUS/" + upload.name), upload.bytes) << upload.name;
      // The quarantine's note goes too: a name whose note is still there is never reused.
      EXPECT_TRUE(drive.Exists("VIRUS/" + upload.name + ".KVH")) << upload.name;
      fs::remove(drive.HostPath("VIRUS/" + upload.name));
      fs::remove(drive.HostPath("VIRUS/" + upload.name + ".KVH"));
    }
    EXPECT_FALSE(drive.Exists("HOLD")) << upload.name << Evidence();
    EXPECT_FALSE(drive.Exists("UP/$VSCAN$")) << upload.name;
  }

  std::string Evidence() const { return StandInRunEvidence(drive, tree); }

  // The daemons the stand-ins of this machine remember as failed: the state file in their
  // TMPDIR (drive T:), a "FAILED<TAB>time<TAB>daemon" line each.
  std::vector<std::string> Remembered() const {
    const std::string text = drive.ReadFile("kelvane-clamd-state", 'T');
    std::vector<std::string> where;
    for (std::size_t at = 0; (at = text.find("\nFAILED\t", at)) != std::string::npos;) {
      const std::size_t tab = text.find('\t', at + 8);
      const std::size_t end = text.find('\n', tab);
      where.push_back(text.substr(tab + 1, end - tab - 1));
      at = end;
    }
    return where;
  }

  TempDrive drive;
  BbsTree tree;
  std::vector<Upload> uploads;
};

TEST_F(SeveralDaemonsRunTest, ScansAreSharedTheOthersTakeOverAndNoneLeftHoldsTheUpload) {
  const Daemons daemons_up(drive);
  ASSERT_TRUE(daemons_up.Ready());
  Clamd& a = *daemons_up.a;
  Clamd& b = *daemons_up.b;
  Clamd& t = *daemons_up.t;
  Clamd* const daemons[] = {&a, &b, &t};
  const std::string setting = daemons_up.Setting();

  // Which daemons scanned during `run`, by what they logged.
  const auto scanned_by = [&](const auto& run) {
    std::map<Clamd*, std::size_t> before;
    for (Clamd* daemon : daemons) before[daemon] = daemon->Logged();
    run();
    std::set<Clamd*> scanned;
    for (Clamd* daemon : daemons) {
      if (daemon->Logged() > before[daemon]) scanned.insert(daemon);
    }
    return scanned;
  };

  std::map<Clamd*, int> scans;
  for (const Upload& upload : uploads) {
    const std::set<Clamd*> scanned =
        scanned_by([&] { ExpectPlaced(upload, Run(upload, setting)); });
    EXPECT_FALSE(scanned.empty()) << upload.name << ": no daemon scanned";
    for (Clamd* daemon : scanned) ++scans[daemon];
  }
  EXPECT_GT(scans.size(), 1u) << "every upload went to one daemon";
  EXPECT_TRUE(Remembered().empty());

  // The daemon that scanned most is stopped: the same uploads, the same verdicts, from the
  // others; the stand-ins remember it.
  Clamd* busiest = daemons[0];
  for (const auto& [daemon, count] : scans) {
    if (count > scans[busiest]) busiest = daemon;
  }
  busiest->Stop();
  for (const Upload& upload : uploads) {
    const std::set<Clamd*> scanned =
        scanned_by([&] { ExpectPlaced(upload, Run(upload, setting)); });
    EXPECT_FALSE(scanned.empty()) << upload.name << ": no daemon scanned";
  }
  EXPECT_EQ(Remembered(), std::vector<std::string>{busiest->Where()});

  // None left: every upload, infected or not, is held, never called clean.
  for (Clamd* daemon : daemons) daemon->Stop();
  for (const Upload& upload : {uploads.front(), uploads.back()}) {
    drive.WriteFile("UP/" + upload.name, upload.bytes);
    const std::map<std::string, std::string> before = drive.Tree();
    const std::size_t log_before = tree.ReadFile("BBS/GFILES/SYSOP.LOG").size();
    EXPECT_EQ(Run(upload, setting), kUnverified) << upload.name << Evidence();
    // Nothing but the upload moved to the hold, its note, the log and error file, and the
    // listing, which keeps every record (only the upload's block count may change).
    const std::map<std::string, std::string> after = drive.Tree();
    const std::set<std::string> may_change = {"UP/" + upload.name,
                                              "KELVANE/HOLD",
                                              "KELVANE/HOLD/" + upload.name,
                                              "KELVANE/HOLD/" + upload.name + ".KVH",
                                              "BBS/GFILES/SYSOP.LOG",
                                              "KELVANE/KELVANE.ERR",
                                              "UP/DIR1"};
    EXPECT_EQ(after.at("UP/DIR1").size(), before.at("UP/DIR1").size());
    std::set<std::string> paths;
    for (const auto& [path, bytes] : before) paths.insert(path);
    for (const auto& [path, bytes] : after) paths.insert(path);
    for (const std::string& path : paths) {
      const auto was = before.find(path);
      const auto is = after.find(path);
      const bool same = was != before.end() && is != after.end() && was->second == is->second;
      EXPECT_TRUE(same || may_change.count(path) != 0) << path << " changed" << Evidence();
    }
    const std::string note = ExpectHeld(drive, "UP", upload.name, upload.bytes);
    for (const Clamd* daemon : daemons) {
      EXPECT_NE(note.find(daemon->Where()), std::string::npos)
          << daemon->Where() << " is not named in the note:\n"
          << note;
    }
    const std::string log = tree.ReadFile("BBS/GFILES/SYSOP.LOG").substr(log_before);
    EXPECT_EQ(
        log.find("No " + Cc(2) + "Virus " + Cc(3) + "was detected in - " + Cc(2) + upload.name),
        std::string::npos)
        << Evidence();
    fs::remove_all(drive.HostPath("KELVANE/HOLD"));
  }
  EXPECT_EQ(Remembered().size(), 3u);
}

// The state file of the sweep running in C:\\KELVANE, as lines; empty while there is none.
std::vector<std::string> SweepStateLines(const TempDrive& drive) {
  for (const fs::directory_entry& entry : fs::directory_iterator(drive.HostPath("KELVANE"))) {
    if (entry.path().extension() == ".SWP") return Lines(ReadHostFile(entry.path().string()));
  }
  return {};
}

TEST_F(SeveralDaemonsRunTest, ASweepGoesOnWithTheOthersAndStopsUnchangedWhenNoneAnswers) {
  const Daemons up(drive);
  ASSERT_TRUE(up.Ready());
  const std::string setting = up.Setting();

  // The area as it was before the database knew the signature: 40 clean ZIPs, 3 infected.
  std::vector<Upload> area;
  for (int i = 1; i <= 40; ++i) {
    area.push_back({"SAFE" + std::to_string(i) + ".ZIP",
                    MakeStoredZip({{"README.TXT", NoisyText(3000, static_cast<std::uint32_t>(i))}}),
                    kClean});
  }
  for (int i = 1; i <= 3; ++i) {
    area.push_back({"BAD" + std::to_string(i) + ".ZIP",
                    MakeStoredZip({{"README.TXT", "hello " + std::to_string(i)},
                                   {"TOOL.COM", EicarTestFile()}}),
                    1});
  }
  for (const Upload& file : area) {
    const std::string base = file.name.substr(0, file.name.find('.'));
    tree.dir_entries.push_back({base + std::string(8 - base.size(), ' ') + ".ZIP", "Old", 9});
  }
  tree.Write();
  for (const Upload& file : area) drive.WriteFile("UP/" + file.name, file.bytes);

  ChildRun sweep = ScannerWithStandIns(drive, "");
  sweep.args = {"--rescan", "--jobs", "2", "C:\\UP\\", "DIR1"};
  sweep.env.push_back("KELVANE_CLAMD_SOCKET=" + setting);
  sweep.env.push_back("KELVANE_RESCAN_SETTLE=0");
  const std::string out_path = drive.HostPath("SWEEP.OUT", 'W');
  const int out_fd = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out_fd, 0);
  ChildRun first = sweep;
  first.stdio_fd = out_fd;
  const int pid = StartChild(first);
  ASSERT_GT(pid, 0);
  // A daemon goes once the sweep is under way and before it is done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (SweepStateLines(drive).size() < 8 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::size_t done_when_stopped = SweepStateLines(drive).size();
  up.a->Stop();
  EXPECT_EQ(AwaitChild(pid), 1);
  close(out_fd);
  const std::string out = drive.ReadFile("SWEEP.OUT", 'W');
  EXPECT_LT(done_when_stopped, area.size()) << "the sweep was over before the daemon stopped";
  EXPECT_TRUE(out.find("  clean:        40\n") != std::string::npos) << out;
  EXPECT_TRUE(out.find("  moved:        3 (virus 3 to VirusDir") != std::string::npos) << out;
  for (const Upload& file : area) {
    if (file.expected == kClean) {
      EXPECT_EQ(drive.ReadFile("UP/" + file.name), file.bytes) << file.name;
    } else {
      EXPECT_FALSE(drive.Exists("UP/" + file.name)) << file.name;
      EXPECT_EQ(drive.ReadFile("VIRUS/" + file.name), file.bytes) << file.name;
    }
  }
  EXPECT_FALSE(drive.Exists("KELVANE/HOLD")) << out << Evidence();
  EXPECT_EQ(Remembered(), std::vector<std::string>{up.a->Where()});

  // None left: the sweep stops at its first file that it could not verify, moves nothing (an
  // area is never emptied into the hold directory because the scanner is down), says why and
  // keeps its state; with a daemon back, the same command finishes.
  up.b->Stop();
  up.t->Stop();
  drive.WriteFile("UP/BAD1.ZIP", area[40].bytes);
  const std::map<std::string, std::string> before = drive.Tree();
  const std::size_t log_before = tree.ReadFile("BBS/GFILES/SYSOP.LOG").size();
  const std::string err_path = drive.HostPath("SWEEP.ERR", 'W');
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ChildRun blind = sweep;
  blind.stderr_fd = err_fd;
  std::string stopped;
  EXPECT_EQ(RunCapturingStdout(blind, drive.HostPath("BLIND.OUT", 'W'), stopped), kUnverified);
  close(err_fd);
  const std::string err = drive.ReadFile("SWEEP.ERR", 'W');
  EXPECT_NE(stopped.find("The sweep is not finished (the virus scanner gives no verdict"),
            std::string::npos)
      << stopped;
  EXPECT_NE(err.find("the virus scanner gives no verdict"), std::string::npos) << err;
  EXPECT_NE(err.find(up.t->Where()), std::string::npos) << err;
  const std::map<std::string, std::string> after = drive.Tree();
  for (const auto& [path, bytes] : before) {
    if (path == "BBS/GFILES/SYSOP.LOG") continue;
    EXPECT_TRUE(after.count(path) != 0 && after.at(path) == bytes) << path << " changed";
  }
  for (const auto& [path, bytes] : after) {
    EXPECT_TRUE(before.count(path) != 0 || path.ends_with(".SWP")) << path << " was added";
  }
  const std::string log = tree.ReadFile("BBS/GFILES/SYSOP.LOG").substr(log_before);
  EXPECT_NE(log.find("the virus scanner gives no verdict"), std::string::npos) << Visible(log);
  EXPECT_NE(log.find("not finished"), std::string::npos) << Visible(log);

  Clamd again(drive.HostPath("DB", 'W'), drive.HostPath("KELVANE/DB"));
  ASSERT_TRUE(again.Ready());
  std::string finished;
  EXPECT_EQ(RunCapturingStdout(sweep, drive.HostPath("AGAIN.OUT", 'W'), finished), 1);
  EXPECT_NE(finished.find("it went on from an earlier one"), std::string::npos) << finished;
  EXPECT_EQ(drive.ReadFile("VIRUS/BAD1.ZIP"), area[40].bytes) << finished;
  EXPECT_FALSE(drive.Exists("UP/BAD1.ZIP"));
  EXPECT_FALSE(drive.Exists("KELVANE/HOLD")) << finished;
  EXPECT_TRUE(SweepStateLines(drive).empty()) << finished;
}

}  // namespace
}  // namespace kelvane::test
