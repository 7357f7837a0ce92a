// `kelvn690 --rescan`: whole file areas through the checks again with today's signatures, by
// the real program, its workers, the stand-ins and ClamAV, on a board tree made here.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dos/held_directory.h"
#include "tests/e2e/check_support.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

// A signature of nothing on this board: the database the files were uploaded under.
constexpr char kOldDatabase[] = "0123456789abcdef0123456789abcdef:7:Kelvane.Test.Nothing\n";

// Fixture for tests that run the real program as a child process and judge it from outside: exit
// code, printed report, system log and files on disk. The board lives on the main drive. Captured
// output, archives in the making and the scan call list go to drive W, because a snapshot of the
// board with Tree() would otherwise show them as changes made by the sweep.
class RescanTest : public ::testing::Test {
 protected:
  RescanTest() : drive("TW"), tree(drive.Root()) {
    // clamscan needs a database to load, so a harmless one is there from the start. A test that
    // wants the test virus found adds KELVANE.NDB beside it later.
    drive.WriteFile("KELVANE/DB/KELVANE.HDB", kOldDatabase);
    // clamscan as the stand-in finds it, counted: each call leaves its last argument's name.
    drive.WriteFile("WRAP/clamscan",
                    "#!/bin/sh\n"
                    "for a; do last=$a; done\n"
                    "echo \"${last##*/}\" >> " +
                        drive.HostPath("CLAMSCAN.CALLS", 'W') +
                        "\n"
                        "[ -n \"$SLOW\" ] && sleep \"$SLOW\"\n"
                        "exec /usr/bin/clamscan \"$@\"\n");
    // The wrapper has to be executable, and Env() puts WRAP first in PATH so that it is found
    // ahead of the real scanner. It hands over to /usr/bin/clamscan by full path and so cannot
    // call itself.
    fs::permissions(drive.HostPath("WRAP/clamscan"), fs::perms::owner_all);
  }

  // The DIR file lists `names` (records 1..) and the tree is written.
  void List(const std::vector<std::string>& names) {
    // A name without a dot would make substr throw, so callers pass names with an extension.
    // Entries are appended: a second call would extend the listing rather than replace it.
    for (const std::string& name : names) {
      const std::size_t dot = name.find('.');
      std::string base = name.substr(0, dot);
      // Pads the base to the eight columns of a DIR record: "GONE.TXT" becomes "GONE    .TXT". A
      // longer base would be cut.
      base.resize(8, ' ');
      tree.dir_entries.push_back({base + name.substr(dot), "uploaded by someone", 9});
    }
    tree.Write();
  }

  // Packs one member into UP/`name`. The archive is made on W under a fixed name, so two calls
  // must not overlap. A failed zip run ends this helper but not the calling test, since ASSERT_EQ
  // just returns from the function it stands in.
  void PutZip(const std::string& name, const std::string& member, const std::string& bytes,
              const std::vector<std::string>& options = {}) {
    drive.WriteFile(member, bytes, 'W');
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), options.begin(), options.end());
    // zip takes its options before the archive name, so `options` is inserted ahead of it.
    args.insert(args.end(), {"MADE.ZIP", member});
    ASSERT_EQ(RunHostTool("zip", args, drive.Root('W')), 0);
    // The rename lets the archive appear in UP complete, never half written, which matters when a
    // sweep is already running. It also clears MADE.ZIP away; zip would add the next member to an
    // archive still lying there.
    fs::rename(drive.HostPath("MADE.ZIP", 'W'), drive.HostPath("UP/" + name));
    fs::remove(drive.HostPath(member, 'W'));
  }

  // The settings for both sweeps and uploads. The settle time is 0 because the tests sweep files
  // they have just written, which a longer one would leave for a later sweep.
  std::vector<std::string> Env(const std::string& slow = "") const {
    std::vector<std::string> env = {
        "KELVANE_DRIVES=" + drive.DrivesSpec() + ";D=" KELVANE_BUILD_DIR "/dosbin",
        "KELVANE_PATH=D:\\",
        "KELVANE_CLAMAV_DB=" + drive.HostPath("KELVANE/DB"),
        "KELVANE_CLAMD_CONF=" + drive.HostPath("NO-CLAMD.CONF", 'T'),
        "KELVANE_TOOL_TIMEOUT=120",
        "KELVANE_RESCAN_SETTLE=0",
        "TMPDIR=" + drive.Root('T'),
        "PATH=" + drive.HostPath("WRAP") + ":/usr/bin:/bin"};
    // A number of seconds for the wrapper to sleep in each scan. The wrapper records its call
    // before it sleeps, so a scan killed during the delay is still counted.
    if (!slow.empty()) env.push_back("SLOW=" + slow);
    return env;
  }

  // Builds the sweep command without starting it, so that a test can first redirect its output or
  // put another program in front of it.
  ChildRun Sweep(const std::vector<std::string>& args, const std::string& slow = "",
                 const std::string& settle = "0") const {
    ChildRun run{KELVANE_BUILD_DIR "/kelvn690", {"--rescan"}, Env(slow), drive.HostPath("KELVANE")};
    // The entry is rewritten in place, because with the same variable twice in an environment it
    // is not certain which one a program reads.
    for (std::string& entry : run.env) {
      if (entry.rfind("KELVANE_RESCAN_SETTLE=", 0) == 0) entry = "KELVANE_RESCAN_SETTLE=" + settle;
    }
    run.args.insert(run.args.end(), args.begin(), args.end());
    return run;
  }

  // Runs the upload check on one file of the area and returns its exit code, 0 for an accepted
  // upload. It passes no delay and changes nothing in the fixture, so several threads may call it
  // at once.
  int Upload(const std::string& name) const {
    return RunChild({KELVANE_BUILD_DIR "/kelvn690",
                     {"0", "0", "1", "C:\\UP\\", name, "DIR1"},
                     Env(),
                     drive.HostPath("KELVANE")});
  }

  // Every clamscan call so far, by the name it was given.
  std::map<std::string, int> Calls() const {
    // Adds up the wrapper's lines: a file scanned, interrupted and scanned again has the count 2.
    // Before the first call the map has to be empty, which the test of recently changed files
    // relies on.
    std::map<std::string, int> calls;
    for (const std::string& name : Lines(drive.ReadFile("CLAMSCAN.CALLS", 'W'))) ++calls[name];
    return calls;
  }

  std::string Log() const { return tree.ReadFile("BBS/GFILES/SYSOP.LOG"); }

  // Must stay declared before `tree`: members are initialised in this order, and the tree is built
  // from the drive's root.
  TempDrive drive;
  BbsTree tree;
};

// Content that passes under the starting database and is a virus once EicarBodyNdbLine() is in
// KELVANE.NDB. Tests compare files with a fresh call, so it has to give the same bytes each time.
std::string Eicar() {
  return EicarTestFile() + NoisyText(2000, 7);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(RescanTest, EachFileEndsWhereItsVerdictSendsItAndNothingElseChanges) {
  // GONE.TXT is listed but never written, which gives the report its one missing file.
  List({"CLEAN.TXT", "DOCS.ZIP", "EVIL.ZIP", "BROKEN.ZIP", "LOCKED.ZIP", "GONE.TXT"});
  drive.WriteFile("UP/CLEAN.TXT", "plain words\r\n");
  PutZip("DOCS.ZIP", "README.TXT", NoisyText(3000, 5));
  PutZip("EVIL.ZIP", "GAME.EXE", Eicar());
  PutZip("BROKEN.ZIP", "TEXT.DOC", NoisyText(3000, 9));
  std::string broken = drive.ReadFile("UP/BROKEN.ZIP");
  // XOR with a nonzero mask is certain to change the byte and leaves the length alone. The middle
  // of an archive with one large member is away from the headers at its start and the directory at
  // its end.
  broken[broken.size() / 2] ^= 0x55;
  drive.WriteFile("UP/BROKEN.ZIP", broken);
  // With a password on the member its content cannot be scanned, so the verdict is "not verified"
  // rather than clean or infected.
  PutZip("LOCKED.ZIP", "SECRET.TXT", NoisyText(500, 3), {"-P", "secret"});
  // EVIL.ZIP was accepted clean when it came: the database did not know it yet.
  ASSERT_EQ(Upload("EVIL.ZIP"), 0) << Log();
  ASSERT_TRUE(drive.Exists("UP/EVIL.ZIP")) << Log();
  // The signature must arrive after the upload above and before the snapshot below. Earlier, the
  // upload would be refused; later, the new database file would look like a change made by the
  // sweep.
  drive.WriteFile("KELVANE/DB/KELVANE.NDB", EicarBodyNdbLine());
  const std::string evil = drive.ReadFile("UP/EVIL.ZIP");
  const std::string locked = drive.ReadFile("UP/LOCKED.ZIP");
  const Tree before = drive.Tree();
  const std::string users = tree.ReadFile("BBS/GFILES/USER.LST");

  std::string out;
  const int code = RunCapturingStdout(Sweep({"--jobs", "3", "C:\\UP\\", "DIR1"}),
                                      drive.HostPath("SWEEP.OUT", 'W'), out);
  // Exit code 1 reports that something was found; the clean sweep at the end of this test returns
  // 0.
  EXPECT_EQ(code, 1) << out << Log();

  // What is not clean went where an upload's verdict would send it, a note beside each copy.
  const std::map<std::string, std::pair<std::string, std::string>> moved = {
      {"UP/EVIL.ZIP", {"VIRUS/EVIL.ZIP", evil}},
      {"UP/BROKEN.ZIP", {"BAD-CRC/BROKEN.ZIP", broken}},
      {"UP/LOCKED.ZIP", {"KELVANE/HOLD/LOCKED.ZIP", locked}}};
  // Both snapshots are brought to a common form: the copies and their notes are taken out of
  // `after`, the originals out of `expected`. Whatever still differs is a change nobody asked for.
  Tree after = drive.Tree();
  for (const auto& [from, to] : moved) {
    EXPECT_FALSE(drive.Exists(from)) << from;
    EXPECT_EQ(drive.ReadFile(to.first), to.second) << to.first;
    const std::string note = drive.ReadFile(to.first + ".KVH");
    EXPECT_TRUE(Has(note, "Found by a sweep of the file area")) << note;
    EXPECT_TRUE(Has(note, "DIR file: C:\\UP\\DIR1\r\n")) << note;
    after.erase(to.first);
    after.erase(to.first + ".KVH");
  }
  EXPECT_TRUE(Has(drive.ReadFile("VIRUS/EVIL.ZIP.KVH"), "Found: ")) << "the signature";
  // Everything else, DIR records, the users and the clean files included, is as it was; only
  // the log grew, and the quarantine directories were made.
  Tree expected = before;
  for (const auto& [from, to] : moved) expected.erase(from);
  // Tree() gives a directory the value "<dir>" in place of file contents.
  for (const char* made : {"VIRUS", "BAD-CRC", "KELVANE/HOLD"}) expected[made] = "<dir>";
  expected.erase("BBS/GFILES/SYSOP.LOG");
  after.erase("BBS/GFILES/SYSOP.LOG");
  EXPECT_EQ(after, expected);
  EXPECT_EQ(tree.ReadFile("BBS/GFILES/USER.LST"), users);

  // The counts add up: CLEAN.TXT and DOCS.ZIP are clean and three files are moved, which makes 5
  // checked; GONE.TXT brings the listed files to 6.
  for (const char* line :
       {"Sweep of 1 area: 6 files listed, 5 checked", "  clean:        2",
        "  moved:        3 (virus 1 to VirusDir, damaged 1 to BadCrcDir, not verified 1 to",
        "  not verified: 1", "  listed, but not in the directory: 1",
        "  virus: C:\\UP\\EVIL.ZIP moved to C:\\VIRUS\\EVIL.ZIP",
        "  damaged: C:\\UP\\BROKEN.ZIP moved to C:\\BAD-CRC\\BROKEN.ZIP",
        "  not verified: C:\\UP\\LOCKED.ZIP moved to C:\\KELVANE\\HOLD\\LOCKED.ZIP",
        "nobody was penalised"}) {
    EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
  }
  const std::string log = Log();
  // The literals are split after \x03 because a hex escape takes in all hex digits that follow:
  // "\x033" would be the single character 0x33.
  EXPECT_TRUE(Has(log,
                  "EVIL.ZIP\x03"
                  "3 (C:\\UP\\) found by the sweep of the file area: \x03"
                  "8virus"))
      << log;
  EXPECT_TRUE(Has(log,
                  ", moved to \x03"
                  "2C:\\VIRUS\\EVIL.ZIP"))
      << log;
  EXPECT_TRUE(Has(log,
                  "moved to \x03"
                  "2C:\\BAD-CRC\\BROKEN.ZIP"))
      << log;
  EXPECT_TRUE(Has(log,
                  "moved to \x03"
                  "2C:\\KELVANE\\HOLD\\LOCKED.ZIP"))
      << log;
  EXPECT_TRUE(Has(log,
                  "Sweep of 1 file area\x03"
                  "3: 5 checked, 2 clean, 3 moved"))
      << log;
  // The sweep's own state and lock went with it.
  for (const auto& [path, what] : drive.Tree("KELVANE")) {
    EXPECT_FALSE(path.ends_with(".SWP") || path.ends_with(".LCK") || Has(path, "$SW")) << path;
  }

  // Swept again, the area is clean now.
  EXPECT_EQ(RunCapturingStdout(Sweep({"C:\\UP\\", "DIR1"}), drive.HostPath("SWEEP.OUT", 'W'), out),
            0)
      << out;
  // The DIR file still has six records, but three files were moved and one never existed, so two
  // remain. That they are checked again shows a finished sweep leaves nothing to resume from.
  EXPECT_TRUE(Has(out, "2 checked")) << out;
}

TEST_F(RescanTest, AreasAreTakenAsTheBatchPassesThemAHostPathOrADirFileInGfiles) {
  List({"CLEAN.TXT", "EVIL.TXT"});
  // A second area whose DIR file lies in GFILES, listing the same names.
  tree.WriteFile("BBS/GFILES/DIR2", tree.ReadFile("UP/DIR1"));
  // The directory name at the end of each file makes the copies differ, so that same-named files
  // from the two areas can be told apart after the move.
  for (const char* dir : {"UP", "FILES"}) {
    drive.WriteFile(std::string(dir) + "/CLEAN.TXT", std::string("clean in ") + dir);
    drive.WriteFile(std::string(dir) + "/EVIL.TXT", Eicar() + dir);
  }
  drive.WriteFile("KELVANE/DB/KELVANE.NDB", EicarBodyNdbLine());
  std::string out;
  EXPECT_EQ(RunCapturingStdout(Sweep({drive.HostPath("UP"), "DIR1", "C:\\FILES\\", "@DIR2"}),
                               drive.HostPath("SWEEP.OUT", 'W'), out),
            1)
      << out;
  EXPECT_TRUE(Has(out, "Sweep of 2 areas: 4 files listed, 4 checked")) << out;
  // The two areas are swept side by side: either copy may have taken the first free name.
  for (const char* dir : {"UP", "FILES"}) {
    // The text stops at "EVIL." because the extension of the target is TXT for one copy and 001
    // for the other, in either order.
    EXPECT_TRUE(
        Has(out, std::string("  virus: C:\\") + dir + "\\EVIL.TXT moved to C:\\VIRUS\\EVIL."))
        << out;
  }
  // Looking notes up by content avoids depending on which area's file took which name. If a copy
  // is missing or altered, the lookup yields an empty note and the check fails.
  std::map<std::string, std::string> notes;  // the copy's bytes -> its note
  for (const char* copy : {"VIRUS/EVIL.TXT", "VIRUS/EVIL.001"}) {
    notes[drive.ReadFile(copy)] = drive.ReadFile(std::string(copy) + ".KVH");
  }
  EXPECT_TRUE(Has(notes[Eicar() + "UP"], "DIR file: C:\\UP\\DIR1\r\n")) << notes[Eicar() + "UP"];
  EXPECT_TRUE(Has(notes[Eicar() + "FILES"], "DIR file: C:\\BBS\\GFILES\\\\DIR2\r\n"))
      << notes[Eicar() + "FILES"];
  EXPECT_EQ(drive.ReadFile("UP/CLEAN.TXT"), "clean in UP");
  EXPECT_EQ(drive.ReadFile("FILES/CLEAN.TXT"), "clean in FILES");
  EXPECT_FALSE(drive.Exists("UP/EVIL.TXT"));
  EXPECT_FALSE(drive.Exists("FILES/EVIL.TXT"));
}

TEST_F(RescanTest, AWrongCommandLineIsRefusedWithTheUsage) {
  tree.Write();
  // In turn: no area at all, an area without its DIR file, zero jobs, --jobs without a number, and
  // an unknown option.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"C:\\UP\\"},
                                             {"--jobs", "0", "C:\\UP\\", "DIR1"},
                                             {"--jobs", "C:\\UP\\", "DIR1"},
                                             {"--fast", "C:\\UP\\", "DIR1"}}) {
    const std::string err_path = drive.HostPath("SWEEP.ERR", 'W');
    // O_TRUNC empties the file for each case, so the usage text of the case before cannot satisfy
    // the check.
    const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ChildRun run = Sweep(args);
    run.stderr_fd = fd;
    // 64 is the conventional exit code for a usage error, EX_USAGE. The argument count helps to
    // tell which case failed.
    EXPECT_EQ(RunChild(run), 64) << args.size();
    close(fd);
    const std::string err = drive.ReadFile("SWEEP.ERR", 'W');
    EXPECT_TRUE(Has(err, "Usage: kelvn690 --rescan")) << err;
  }
}

// The names of the files a state file holds as finished.
std::set<std::string> FinishedIn(const std::string& state) {
  std::set<std::string> finished;
  for (const std::string& line : Lines(state)) {
    const std::size_t first = line.find('\t');
    const std::size_t second = line.find('\t', first + 1);
    const std::size_t third = line.find('\t', second + 1);
    // The name is the text between the second and third tab. With tabs at 1, 3 and 13, substr(4,
    // 9) takes out "FILE0.TXT". A line with just two tabs, cut off after the name, adds nothing.
    if (third != std::string::npos) finished.insert(line.substr(second + 1, third - second - 1));
  }
  return finished;
}

// Stops one sweep twice, first politely and then by force, and lets a third run finish it. The
// wrapper's call counts show whether finished files were scanned again.
TEST_F(RescanTest, AStoppedOrKilledSweepGoesOnWhereItStoppedAndChecksNoFinishedFileTwice) {
  std::vector<std::string> names;
  for (int n = 0; n < 24; ++n) names.push_back("FILE" + std::to_string(n) + ".TXT");
  List(names);
  for (const std::string& name : names) drive.WriteFile("UP/" + name, "words of " + name);
  const Tree before = drive.Tree("UP");

  struct Stop {
    const char* how;
    // Lines the state file must hold before the stop. The second run carries on with the state of
    // the first, so its number has to be the larger.
    std::size_t after_lines;
  };
  std::set<std::string> finished;
  std::string state_name;
  // What each stop left finished, and how often each file had been scanned by then.
  std::vector<std::pair<std::set<std::string>, std::map<std::string, int>>> stops;
  for (const Stop& stop : {Stop{"SIGTERM", 4}, Stop{"SIGKILL of its group", 10}}) {
    // Started in a session of its own, so that its whole group can be killed as a shell would.
    ChildRun run = Sweep({"--jobs", "2", "C:\\UP\\", "DIR1"}, "0.3");
    // The program's own path must become the first argument before `program` is overwritten; the
    // result is setsid running kelvn690 with its options.
    run.args.insert(run.args.begin(), run.program);
    run.program = "/usr/bin/setsid";
    const std::string out_path = drive.HostPath("STOPPED.OUT", 'W');
    const int fd = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    run.stdio_fd = fd;
    // setsid(1) replaces itself with the program when it is not already a group leader. The pid is
    // then both the sweep's and its group's, which the signals and waits below depend on.
    const int pid = StartChild(run);
    ASSERT_GT(pid, 0);
    bool far_enough = false;
    // Polls every 50 ms for at most 600 rounds, about 30 seconds, so a sweep that makes no
    // progress fails the test instead of hanging it.
    for (int wait = 0; wait < 600 && !far_enough; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Only the state file is looked at: the workers make and remove their directories
      // beside it all the while.
      std::error_code error;
      // The overloads with an error code end the loop when a directory read fails, where the
      // others would throw; the next round tries again.
      for (fs::directory_iterator entry(drive.HostPath("KELVANE"), error), end;
           !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (!name.ends_with(".SWP")) continue;
        state_name = "KELVANE/" + name;
        far_enough = Lines(drive.ReadFile(state_name)).size() >= stop.after_lines;
      }
    }
    ASSERT_TRUE(far_enough) << stop.how << ": the sweep did not get far enough";
    if (std::string(stop.how) == "SIGTERM") {
      // SIGTERM goes to the main process alone, which has the chance to end in order: it says that
      // it is unfinished and returns 3.
      kill(pid, SIGTERM);
      EXPECT_EQ(AwaitChild(pid), 3) << stop.how;
      EXPECT_TRUE(
          Has(drive.ReadFile("STOPPED.OUT", 'W'), "The sweep is not finished (it was stopped)"))
          << drive.ReadFile("STOPPED.OUT", 'W');
    } else {
      // A negative pid addresses the whole process group, workers included. SIGKILL cannot be
      // caught, so there is no report or exit code to check, but the child must still be waited
      // for.
      kill(-pid, SIGKILL);
      AwaitChild(pid);
    }
    close(fd);
    // Whatever its workers were doing ends with them.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    finished = FinishedIn(drive.ReadFile(state_name));
    // State and call counts are taken together, after the pause, so that no late worker can change
    // one of them in between.
    stops.push_back({finished, Calls()});
    // Had all 24 files been finished, the next run would have nothing left to do and the test
    // would prove nothing.
    ASSERT_LT(finished.size(), names.size()) << stop.how << ": stopped too late to show anything";
  }

  std::string out;
  EXPECT_EQ(RunCapturingStdout(Sweep({"--jobs", "2", "C:\\UP\\", "DIR1"}),
                               drive.HostPath("SWEEP.OUT", 'W'), out),
            0)
      << out;
  // The report counts the whole sweep, the files of the stopped runs included.
  EXPECT_TRUE(Has(out, "24 files listed, 24 checked")) << out;
  EXPECT_TRUE(Has(out, "  clean:        24")) << out;
  const std::map<std::string, int> calls = Calls();
  for (const std::string& name : names) {
    EXPECT_TRUE(calls.count(name)) << name << " was never scanned";
  }
  // A file in the middle of its check when the sweep stopped is checked again; one that was
  // finished by then never is.
  for (const auto& [finished_then, calls_then] : stops) {
    for (const std::string& name : finished_then) {
      // The count must be the same at the end as at the stop. A file caught in mid-check is not in
      // this set, so its count may grow. at() throws for a finished file with no recorded scan.
      EXPECT_EQ(calls.at(name), calls_then.at(name)) << name << " was finished, then checked again";
    }
  }
  EXPECT_EQ(drive.Tree("UP"), before);
  // The state file has to outlive both stops but not the run that completes the sweep.
  EXPECT_FALSE(drive.Exists(state_name));
  for (const auto& [path, what] : drive.Tree("KELVANE")) {
    EXPECT_FALSE(path.ends_with(".LCK") || Has(path, "$SW")) << path << " was left behind";
  }
}

// Covers two separate guards: a recently changed file is not checked at all, while a file in an
// area held by an upload run is checked but not moved.
TEST_F(RescanTest, AFileAnUploadRunMayBeWorkingOnStaysWhereItIs) {
  List({"EVIL.TXT"});
  drive.WriteFile("UP/EVIL.TXT", Eicar());
  drive.WriteFile("KELVANE/DB/KELVANE.NDB", EicarBodyNdbLine());
  std::string out;
  // Changed a moment ago: an upload run may be converting it, so it is not even checked.
  EXPECT_EQ(RunCapturingStdout(Sweep({"C:\\UP\\", "DIR1"}, "", "3600"),
                               drive.HostPath("SWEEP.OUT", 'W'), out),
            0)
      << out;
  // The 3600 seconds passed as settle time appear here as 1 h 0 min.
  EXPECT_TRUE(Has(out, "changed in the last 1 h 0 min, left for the next sweep")) << out;
  EXPECT_TRUE(Has(out, "upload run may be working on them): 1")) << out;
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(drive.ReadFile("UP/EVIL.TXT"), Eicar());

  // An upload run holds the area's work directory: what the sweep finds is left in place.
  {
    // The test plays the upload run by making the work directory itself. It is held until the end
    // of this block, so the last sweep must stay outside it.
    dos::HeldDirectory upload_run;
    dos::IoResult error = dos::kOk;
    ASSERT_EQ(upload_run.TryHold(drive.Dos(), "C:\\UP\\$VSCAN$", error), dos::HoldOutcome::kMade);
    // The settle time is 0 again, so the file is checked this time. The result is 1 although
    // nothing moves: the code tells of the finding, not of the move.
    EXPECT_EQ(
        RunCapturingStdout(Sweep({"C:\\UP\\", "DIR1"}), drive.HostPath("SWEEP.OUT", 'W'), out), 1)
        << out;
    EXPECT_TRUE(Has(out,
                    "  virus: C:\\UP\\EVIL.TXT left in place (an upload run holds "
                    "C:\\UP\\$VSCAN$ right now"))
        << out;
    EXPECT_EQ(drive.ReadFile("UP/EVIL.TXT"), Eicar());
    EXPECT_FALSE(drive.Exists("VIRUS/EVIL.TXT"));
    EXPECT_TRUE(Has(Log(),
                    "it stays in \x03"
                    "2C:\\UP\\"))
        << Log();
  }
  // Once that run is gone, the next sweep moves it.
  EXPECT_EQ(RunCapturingStdout(Sweep({"C:\\UP\\", "DIR1"}), drive.HostPath("SWEEP.OUT", 'W'), out),
            1)
      << out;
  EXPECT_EQ(drive.ReadFile("VIRUS/EVIL.TXT"), Eicar()) << out;
  EXPECT_FALSE(drive.Exists("UP/EVIL.TXT"));
}

TEST_F(RescanTest, ASecondSweepOfTheSameAreasRefusesWhileTheFirstRuns) {
  std::vector<std::string> names;
  for (int n = 0; n < 8; ++n) names.push_back("FILE" + std::to_string(n) + ".TXT");
  List(names);
  for (const std::string& name : names) drive.WriteFile("UP/" + name, "words of " + name);
  drive.WriteFile("UP/FILE3.TXT", Eicar());
  drive.WriteFile("KELVANE/DB/KELVANE.NDB", EicarBodyNdbLine());

  const std::string first_out = drive.HostPath("FIRST.OUT", 'W');
  const int fd = open(first_out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // One worker and 0.3 seconds a scan make eight files take at least 2.4 seconds, so the first
  // sweep is still running when the second starts after 400 ms.
  ChildRun first = Sweep({"--jobs", "1", "C:\\UP\\", "DIR1"}, "0.3");
  first.stdio_fd = fd;
  const int pid = StartChild(first);
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const std::string err_path = drive.HostPath("SECOND.ERR", 'W');
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ChildRun second = Sweep({"C:\\UP\\", "DIR1"});
  second.stderr_fd = err_fd;
  // 75 is the conventional code for a temporary failure, EX_TEMPFAIL: the same command may succeed
  // later.
  EXPECT_EQ(RunChild(second), 75);
  close(err_fd);
  EXPECT_TRUE(Has(drive.ReadFile("SECOND.ERR", 'W'), "another sweep of these areas is running"))
      << drive.ReadFile("SECOND.ERR", 'W');
  EXPECT_EQ(AwaitChild(pid), 1);
  close(fd);
  const std::string out = drive.ReadFile("FIRST.OUT", 'W');
  EXPECT_TRUE(Has(out, "8 files listed, 8 checked")) << out;
  EXPECT_EQ(drive.ReadFile("VIRUS/FILE3.TXT"), Eicar());
  for (const std::string& name : names) {
    if (name != "FILE3.TXT") {
      EXPECT_EQ(drive.ReadFile("UP/" + name), "words of " + name);
    }
  }
  // One scan per file shows that the refused sweep checked nothing and did not make the first
  // start over.
  for (const auto& [name, count] : Calls()) EXPECT_EQ(count, 1) << name;
}

// Runs a sweep and six upload checks at the same time. Which one reaches a file first is left to
// chance, so the checks accept either order and insist on the final contents.
TEST_F(RescanTest, ASweepBesideUploadRunsOnTheSameAreaLosesNothing) {
  std::vector<std::string> names;
  for (int n = 0; n < 12; ++n) names.push_back("OLD" + std::to_string(n) + ".TXT");
  std::vector<std::string> uploads;
  for (int n = 0; n < 6; ++n) uploads.push_back("NEW" + std::to_string(n) + ".ZIP");
  std::vector<std::string> all = names;
  all.insert(all.end(), uploads.begin(), uploads.end());
  // The records of the new uploads are there as TAG adds them before its batch runs.
  List(all);
  for (const std::string& name : names) drive.WriteFile("UP/" + name, "words of " + name);
  drive.WriteFile("UP/OLD5.TXT", Eicar());
  drive.WriteFile("KELVANE/DB/KELVANE.NDB", EicarBodyNdbLine());

  ChildRun sweep = Sweep({"--jobs", "2", "C:\\UP\\", "DIR1"}, "0.1");
  const std::string out_path = drive.HostPath("SWEEP.OUT", 'W');
  const int fd = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  sweep.stdio_fd = fd;
  const int pid = StartChild(sweep);
  ASSERT_GT(pid, 0);
  std::map<std::string, std::string> uploaded;
  std::vector<std::thread> nodes;
  // Sized before the threads start: each writes its own element, and the vector never moves while
  // they run.
  std::vector<int> codes(uploads.size(), -1);
  for (std::size_t n = 0; n < uploads.size(); ++n) {
    // Archives are made one after another on this thread because PutZip uses fixed temporary
    // names. The seed n gives each one different content, so a mix-up between uploads would show.
    PutZip(uploads[n], "README.TXT", NoisyText(2000, static_cast<std::uint32_t>(n)));
    // Read before the thread starts, so that it holds the archive as it was before its own upload
    // check ran.
    uploaded[uploads[n]] = drive.ReadFile("UP/" + uploads[n]);
    nodes.emplace_back([this, n, &uploads, &codes] { codes[n] = Upload(uploads[n]); });
  }
  for (std::thread& node : nodes) node.join();
  // Joining the threads first makes `codes` ready to read. The sweep returns 1 whether it moved
  // the infected file or had to leave it.
  EXPECT_EQ(AwaitChild(pid), 1);
  close(fd);
  const std::string out = drive.ReadFile("SWEEP.OUT", 'W');
  for (std::size_t n = 0; n < uploads.size(); ++n) {
    EXPECT_EQ(codes[n], 0) << uploads[n] << Log();
    EXPECT_EQ(drive.ReadFile("UP/" + uploads[n]), uploaded[uploads[n]]) << uploads[n];
  }
  for (const std::string& name : names) {
    if (name == "OLD5.TXT") continue;
    EXPECT_EQ(drive.ReadFile("UP/" + name), "words of " + name) << name;
  }
  // 12 old files and 6 uploads. How many were checked is not tested, since that may depend on
  // timing.
  EXPECT_TRUE(Has(out, "18 files listed")) << out;
  // When the sweep reached the infected file while an upload run held the area, the file had
  // to stay where it was; the next sweep, with the runs gone, moves it.
  if (drive.Exists("UP/OLD5.TXT")) {
    EXPECT_TRUE(Has(out,
                    "  virus: C:\\UP\\OLD5.TXT left in place (an upload run holds "
                    "C:\\UP\\$VSCAN$ right now"))
        << out;
    EXPECT_EQ(drive.ReadFile("UP/OLD5.TXT"), Eicar());
    std::string again;
    EXPECT_EQ(
        RunCapturingStdout(Sweep({"C:\\UP\\", "DIR1"}), drive.HostPath("AGAIN.OUT", 'W'), again), 1)
        << again;
  }
  // By here one of the two sweeps has moved the file, whichever way the race went.
  EXPECT_FALSE(drive.Exists("UP/OLD5.TXT"));
  EXPECT_EQ(drive.ReadFile("VIRUS/OLD5.TXT"), Eicar()) << out;
}

}  // namespace
}  // namespace kelvane::test
