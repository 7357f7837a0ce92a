// `kelvn690 --check` as other programs use it: the real program, the stand-ins beside it and
// the real ClamAV with a database written here; its JSON read back, its exit code for several
// files, the hold, and the README's recipes run as written (a tester's call, pure-ftpd's
// upload hook with a real FTP client). The file's directory is compared before and after.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/check_support.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/clamd_support.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

constexpr int kVirus = 1;
constexpr int kDamaged = 2;
constexpr int kUnverified = 3;

class CheckTest : public ::testing::Test {
 protected:
  CheckTest() : drive("TW") {
    drive.WriteFile("DB/KELVANE.HDB", EicarHdbLine());
    drive.WriteFile("DB/KELVANE.NDB", EicarBodyNdbLine());
    drive.MakeDir("AREA");
  }

  // A ZIP made by the real zip of one member, written to AREA/`name`.
  void PutZip(const std::string& name, const std::string& member, const std::string& bytes) {
    drive.WriteFile(member, bytes, 'W');
    ASSERT_EQ(RunHostTool("zip", {"-q", "MADE.ZIP", member}, drive.Root('W')), 0);
    fs::rename(drive.HostPath("MADE.ZIP", 'W'), drive.HostPath("AREA/" + name));
    fs::remove(drive.HostPath(member, 'W'));
  }

  std::string Area(const std::string& name) const { return drive.HostPath("AREA/" + name); }

  int Check(const std::vector<std::string>& args, std::string& out) const {
    return RunCapturingStdout(
        CheckCommand(args, drive.HostPath("DB"), drive.Root('T'), drive.HostPath("AREA")),
        drive.HostPath("CHECK.OUT", 'W'), out);
  }

  TempDrive drive;
};

// EICAR with noise after it, so that zip compresses it and only an unpacking shows it.
std::string PackedEicar() {
  return EicarTestFile() + NoisyText(4000, 7);
}

TEST_F(CheckTest, JsonTellsVerdictKindMembersFindingsToolsAndScannerAndNothingIsWritten) {
  PutZip("GAME.ZIP", "GAME.EXE", PackedEicar());
  PutZip("docs.zip", "README.TXT", NoisyText(3000, 5));
  drive.WriteFile("AREA/notes.txt", "plain words\r\n");
  const auto before = drive.Tree("AREA");

  std::string out;
  const int code = Check({"--json", Area("GAME.ZIP"), Area("docs.zip"), "notes.txt"}, out);
  EXPECT_EQ(code, kVirus) << out;
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  std::vector<nlohmann::json> files;
  for (const std::string& line : lines) {
    files.push_back(nlohmann::json::parse(line, nullptr, false));
    ASSERT_FALSE(files.back().is_discarded()) << line;
  }

  const nlohmann::json& infected = files[0];
  EXPECT_EQ(infected["file"], Area("GAME.ZIP"));
  EXPECT_EQ(infected["verdict"], "virus");
  EXPECT_EQ(infected["kind"], "ZIP");
  ASSERT_EQ(infected["members"].size(), 1u) << lines[0];
  EXPECT_EQ(infected["members"][0]["path"], "GAME.EXE");
  EXPECT_EQ(infected["members"][0]["size"], PackedEicar().size());
  bool found_in_member = false;
  for (const nlohmann::json& finding : infected["findings"]) {
    if (finding["member"] == "GAME.EXE") found_in_member = true;
  }
  EXPECT_TRUE(found_in_member) << lines[0];
  std::vector<std::string> programs;
  for (const nlohmann::json& tool : infected["tools"]) {
    programs.push_back(tool["program"]);
    EXPECT_TRUE(tool["ms"].is_number_unsigned()) << lines[0];
  }
  EXPECT_EQ(programs, (std::vector<std::string>{"PKUNZIP.EXE", "PKUNZIP.EXE", "SCAN.EXE"}))
      << "the test, the extraction and the scan";
  EXPECT_EQ(infected["scanners"], nlohmann::json::array({"clamscan"}));

  EXPECT_EQ(files[1]["verdict"], "clean") << lines[1];
  EXPECT_EQ(files[1]["members"][0]["path"], "README.TXT") << lines[1];
  EXPECT_TRUE(files[1]["findings"].empty()) << lines[1];
  EXPECT_EQ(files[2]["file"], "notes.txt") << "the path as given";
  EXPECT_EQ(files[2]["verdict"], "clean") << lines[2];
  EXPECT_EQ(files[2]["kind"], "plain") << lines[2];

  EXPECT_EQ(drive.Tree("AREA"), before);
  EXPECT_TRUE(fs::is_empty(drive.Root('T'))) << "something was left in TMPDIR";
}

// One plain line per file; the exit code is the worst file's: a virus before a file that may
// hold one, before a damaged archive, before a clean file.
TEST_F(CheckTest, TheWorstFileDecidesTheExitCode) {
  PutZip("CLEAN.ZIP", "README.TXT", NoisyText(3000, 5));
  PutZip("VIRUS.ZIP", "GAME.EXE", PackedEicar());
  std::string zip = drive.ReadFile("AREA/CLEAN.ZIP");
  zip[zip.size() / 2] ^= 0x55;  // a byte of the packed data
  drive.WriteFile("AREA/DAMAGED.ZIP", zip);
  drive.WriteFile("AREA/STORED.RAR", "Rar!\x1A\x07" + std::string(1, '\0') + NoisyText(200, 3));
  struct Row {
    std::vector<std::string> files;
    int code;
  };
  const std::vector<Row> rows = {
      {{"CLEAN.ZIP"}, 0},
      {{"CLEAN.ZIP", "DAMAGED.ZIP"}, kDamaged},
      {{"DAMAGED.ZIP", "STORED.RAR"}, kUnverified},
      {{"VIRUS.ZIP", "STORED.RAR", "DAMAGED.ZIP"}, kVirus},
      {{"MISSING.ZIP"}, kUnverified},
  };
  for (const Row& row : rows) {
    std::string out;
    EXPECT_EQ(Check(row.files, out), row.code) << row.files[0] << "...\n" << out;
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), row.files.size()) << out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind(row.files[i] + ": ", 0), 0u) << lines[i];
    }
  }
  std::string out;
  Check({"DAMAGED.ZIP", "STORED.RAR", "MISSING.ZIP"}, out);
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_EQ(lines[0].rfind("DAMAGED.ZIP: damaged: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[1].find("STORED.RAR: not verified: "), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "MISSING.ZIP: not verified: the file was not found");
}

TEST_F(CheckTest, HoldTakesWhatIsNotCleanUnderFreeNamesWithANoteAndLeavesTheClean) {
  drive.MakeDir("HELD");
  PutZip("GAME.ZIP", "GAME.EXE", PackedEicar());
  PutZip("CLEAN.ZIP", "README.TXT", NoisyText(3000, 5));
  const std::string infected = drive.ReadFile("AREA/GAME.ZIP");
  drive.MakeDir("AREA/SUB");
  drive.WriteFile("AREA/SUB/game.zip", infected);

  std::string out;
  const int code =
      Check({"--hold", drive.HostPath("HELD"), "GAME.ZIP", "CLEAN.ZIP", "SUB/game.zip"}, out);
  EXPECT_EQ(code, kVirus) << out;
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  EXPECT_NE(lines[0].find("held as " + drive.HostPath("HELD/GAME.ZIP")), std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1], "CLEAN.ZIP: clean");
  EXPECT_NE(lines[2].find("held as " + drive.HostPath("HELD/GAME.001")), std::string::npos)
      << lines[2];

  EXPECT_FALSE(drive.Exists("AREA/GAME.ZIP"));
  EXPECT_FALSE(drive.Exists("AREA/SUB/game.zip"));
  EXPECT_TRUE(drive.Exists("AREA/CLEAN.ZIP"));
  for (const std::string held : {"HELD/GAME.ZIP", "HELD/GAME.001"}) {
    EXPECT_EQ(drive.ReadFile(held), infected) << held;
    const std::string note = drive.ReadFile(held + ".KVH");
    EXPECT_NE(note.find("Kelvane held upload\r\n"), std::string::npos) << note;
    EXPECT_NE(note.find("Reason: Virus found: Kelvane.Test.EICAR"), std::string::npos) << note;
  }
  EXPECT_NE(drive.ReadFile("HELD/GAME.001.KVH").find("Uploaded as: game.zip\r\n"),
            std::string::npos);
  EXPECT_EQ(drive.Tree("HELD").size(), 4u) << "nothing else in the hold directory";
}

TEST_F(CheckTest, AWrongCommandLineIsRefusedWithItsReason) {
  const std::vector<std::vector<std::string>> wrong = {{}, {"--json"}, {"--hold"}, {"--jsn", "X"}};
  for (const std::vector<std::string>& args : wrong) {
    std::string out;
    ChildRun run =
        CheckCommand(args, drive.HostPath("DB"), drive.Root('T'), drive.HostPath("AREA"));
    EXPECT_EQ(RunCapturingStdout(run, drive.HostPath("CHECK.OUT", 'W'), out), 64)
        << (args.empty() ? "" : args[0]);
    EXPECT_EQ(out, "") << "the reason goes to stderr";
  }
}

// The README's tester recipe as a board program runs it: a command with the file's path,
// success by exit code.
TEST_F(CheckTest, TheTesterRecipeSucceedsForACleanFileOnly) {
  PutZip("CLEAN.ZIP", "README.TXT", NoisyText(3000, 5));
  PutZip("GAME.ZIP", "GAME.EXE", PackedEicar());
  for (const auto& [name, accepted] : {std::pair{"CLEAN.ZIP", true}, {"GAME.ZIP", false}}) {
    ChildRun tester =
        CheckCommand({}, drive.HostPath("DB"), drive.Root('T'), drive.HostPath("AREA"));
    for (std::string& setting : tester.env) {
      if (setting.rfind("PATH=", 0) == 0) setting = "PATH=" KELVANE_BUILD_DIR ":/usr/bin:/bin";
    }
    tester.program = "/bin/sh";
    tester.args = {"-c", "kelvn690 --check \"$1\" && echo accepted", "tester", Area(name)};
    std::string out;
    const int code = RunCapturingStdout(tester, drive.HostPath("TESTER.OUT", 'W'), out);
    EXPECT_EQ(code == 0, accepted) << name << ": " << out;
    EXPECT_EQ(out.find("accepted") != std::string::npos, accepted) << name << ": " << out;
  }
}

// A daemon started for the test, stopped (and waited for) when the test ends.
class Daemon {
 public:
  explicit Daemon(const ChildRun& run) : pid_(StartChild(run)) {}
  ~Daemon() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    AwaitChild(pid_);
  }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  bool Started() const { return pid_ > 0; }
  int Pid() const { return pid_; }

 private:
  int pid_;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The README's pure-ftpd recipe: a real FTP client uploads a clean and an infected file to
// Debian's pure-ftpd, whose upload script runs the check; the infected file ends in the hold
// directory and the log says so, the clean one stays where it was uploaded.
TEST_F(CheckTest, ThePureFtpdRecipeHoldsAnInfectedUploadAndKeepsTheCleanOne) {
  constexpr char kPidFile[] = "/var/run/pure-uploadscript.pid";
  for (const char* program : {"/usr/sbin/pure-ftpd", "/usr/sbin/pure-uploadscript",
                              "/usr/bin/pure-pw", "/usr/bin/curl"}) {
    if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed here";
  }
  if (geteuid() != 0) GTEST_SKIP() << "pure-ftpd and pure-uploadscript need root here";

  // The FTP user's home must be reachable by the user pure-ftpd runs it as.
  fs::permissions(drive.Root(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  drive.MakeDir("FTP");
  drive.MakeDir("FTP/IN");
  drive.MakeDir("HELD");
  const std::string home = drive.HostPath("FTP/IN");
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  const std::string log = drive.HostPath("KELVANE-FTP.LOG");
  // The recipe's script, with this test's paths and settings in front.
  drive.WriteFile("kelvane-check.sh",
                  "#!/bin/sh\n"
                  "export KELVANE_CLAMAV_DB='" +
                      drive.HostPath("DB") + "' KELVANE_CLAMD_CONF=/nonexistent TMPDIR='" +
                      drive.Root('T') +
                      "' PATH='" KELVANE_BUILD_DIR
                      ":/usr/bin:/bin'\n"
                      "kelvn690 --check --hold '" +
                      drive.HostPath("HELD") + "' \"$1\" >>'" + log + "' 2>&1\n");
  fs::permissions(drive.HostPath("kelvane-check.sh"), fs::perms::owner_all);

  const std::string pdb = drive.HostPath("FTP/USERS.PDB");
  ASSERT_EQ(
      RunHostTool("sh",
                  {"-c",
                   "printf 'secret\\nsecret\\n' | pure-pw useradd kvtest -u 65534 "
                   "-g 65534 -d '" +
                       home + "' -f '" + drive.HostPath("FTP/PASSWD") + "' -F '" + pdb + "' -m"},
                  drive.Root()),
      0);

  // pure-ftpd makes the pipe that pure-uploadscript reads and waits for its reader before it
  // listens: both start, and the server answers once they have met.
  const Daemon hook({"/usr/sbin/pure-uploadscript",
                     {"-r", drive.HostPath("kelvane-check.sh")},
                     {"PATH=/usr/bin:/bin"},
                     drive.Root()});
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  const Daemon ftp(
      {"/usr/sbin/pure-ftpd",
       {"-S", "127.0.0.1," + std::to_string(port), "-l", "puredb:" + pdb, "-E", "-o", "-A"},
       {"PATH=/usr/bin:/bin"},
       drive.Root()});
  const std::string url = "ftp://127.0.0.1:" + std::to_string(port) + "/";
  const auto ready = [&] {
    return ReadHostFile(kPidFile).rfind(std::to_string(hook.Pid()), 0) == 0 &&
           RunHostTool("curl", {"-s", "--user", "kvtest:secret", url}, drive.Root()) == 0;
  };
  if (!hook.Started() || !ftp.Started() || !WaitFor(ready, std::chrono::seconds(15))) {
    GTEST_SKIP() << "pure-ftpd with pure-uploadscript could not start on 127.0.0.1:" << port
                 << " here";
  }

  PutZip("GAME.ZIP", "GAME.EXE", PackedEicar());
  const std::string infected = drive.ReadFile("AREA/GAME.ZIP");
  drive.WriteFile("AREA/NOTES.TXT", "plain words\r\n");
  for (const char* name : {"NOTES.TXT", "GAME.ZIP"}) {
    ASSERT_EQ(RunHostTool("curl", {"-sS", "--user", "kvtest:secret", "-T", Area(name), url},
                          drive.Root()),
              0)
        << "the upload of " << name;
  }
  ASSERT_TRUE(
      WaitFor([&] { return Lines(ReadHostFile(log)).size() >= 2; }, std::chrono::seconds(60)))
      << "the upload script ran for: " << ReadHostFile(log);

  const std::string text = ReadHostFile(log);
  EXPECT_NE(text.find(home + "/NOTES.TXT: clean\n"), std::string::npos) << text;
  EXPECT_NE(text.find(home + "/GAME.ZIP: virus "), std::string::npos) << text;
  EXPECT_NE(text.find("held as " + drive.HostPath("HELD/GAME.ZIP")), std::string::npos) << text;
  EXPECT_TRUE(drive.Exists("FTP/IN/NOTES.TXT"));
  EXPECT_FALSE(drive.Exists("FTP/IN/GAME.ZIP"));
  EXPECT_EQ(drive.ReadFile("HELD/GAME.ZIP"), infected);
  EXPECT_TRUE(drive.Exists("HELD/GAME.ZIP.KVH"));
}

}  // namespace
}  // namespace kelvane::test
