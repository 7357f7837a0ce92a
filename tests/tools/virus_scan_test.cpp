// SCAN.EXE over ClamAV, with a signature database written here: EICAR is found in a file, in a
// ZIP and in a ZIP inside a ZIP, by clamscan and by a resident clamd, and every way of not
// really scanning ends with exit code 2, never 0.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/tools/stand_in_harness.h"

extern char** environ;

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

// Put together here so that no file of the project is itself the test file.
std::string Eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// The EICAR test file's MD5 and size, as an .hdb line.
constexpr char kEicarHdb[] = "44d88612fea8a8f36de82e1278abb02f:68:Kelvane.Test.EICAR\n";

constexpr char kScanHead[] = " /a /Nomem /Nopause ";

class VirusScanTest : public StandInTest {
 protected:
  VirusScanTest() {
    drive_.WriteFile("DB/KELVANE.HDB", kEicarHdb);
    const std::string inner = MakeStoredZip({{"EICAR.COM", Eicar()}, {"README.TXT", "hello"}});
    drive_.WriteFile("UP/EICAR.COM", Eicar());
    drive_.WriteFile("UP/CLEAN.TXT", "nothing to see here\r\n");
    drive_.WriteFile("UP/INFECTED.ZIP", inner);
    drive_.WriteFile("UP/NESTED.ZIP", MakeStoredZip({{"INNER.ZIP", inner}, {"A.TXT", "a"}}));
    drive_.WriteFile("UP/CLEAN.ZIP", MakeStoredZip({{"A.TXT", "a"}, {"B.TXT", "b"}}));
    drive_.WriteFile("WORK/A.TXT", "a");
    drive_.WriteFile("WORK/INNER.ZIP", inner);
    drive_.WriteFile("CLEANDIR/A.TXT", "a");
    drive_.WriteFile("CLEANDIR/SUB/B.TXT", "b");
  }

  int Scan(const std::string& dos_path, std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("KELVANE_CLAMAV_DB", Host("DB"));
    return RunStandIn("SCAN.EXE", kScanHead + dos_path, env);
  }
};

struct ScanCase {
  const char* path;
  int expected;
};

const ScanCase kScanCases[] = {
    {"C:\\UP\\EICAR.COM", 1},  {"C:\\UP\\CLEAN.TXT", 0}, {"C:\\UP\\INFECTED.ZIP", 1},
    {"C:\\UP\\NESTED.ZIP", 1}, {"C:\\UP\\CLEAN.ZIP", 0}, {"C:\\WORK", 1},
    {"C:\\CLEANDIR", 0},
};

TEST_F(VirusScanTest, ClamscanFindsEicarInFilesZipsAndNestedZips) {
  ASSERT_EQ(Eicar().size(), 68u);
  for (const ScanCase& c : kScanCases) {
    EXPECT_EQ(Scan(c.path), c.expected) << c.path;
  }
}

TEST_F(VirusScanTest, EveryWayOfNotReallyScanningExitsTwo) {
  drive_.MakeDir("EMPTYDB");
  drive_.WriteFile("ZERODB/ONLY.IGN2", "Kelvane.Test.EICAR\n");  // loads, but 0 signatures
  drive_.WriteFile("EMPTY.HDB", "");
  drive_.WriteFile("NOTASOCKET", "");
  struct Case {
    const char* label;
    std::string tail;
    std::vector<std::pair<std::string, std::string>> env;
  };
  const std::string eicar = std::string(kScanHead) + "C:\\UP\\EICAR.COM";
  const std::string clean = std::string(kScanHead) + "C:\\UP\\CLEAN.TXT";
  const Case cases[] = {
      {"missing database", clean, {{"KELVANE_CLAMAV_DB", Host("NODB")}}},
      {"empty database directory", clean, {{"KELVANE_CLAMAV_DB", Host("EMPTYDB")}}},
      {"database of 0 signatures", clean, {{"KELVANE_CLAMAV_DB", Host("ZERODB")}}},
      {"empty database file", clean, {{"KELVANE_CLAMAV_DB", Host("EMPTY.HDB")}}},
      {"path that does not exist",
       std::string(kScanHead) + "C:\\UP\\NOPE.ZIP",
       {{"KELVANE_CLAMAV_DB", Host("DB")}}},
      {"no path at all", kScanHead, {{"KELVANE_CLAMAV_DB", Host("DB")}}},
      {"daemon socket missing", eicar, {{"KELVANE_CLAMD_SOCKET", Host("NO.SOCK")}}},
      {"daemon socket not a socket", eicar, {{"KELVANE_CLAMD_SOCKET", Host("NOTASOCKET")}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunStandIn("SCAN.EXE", c.tail, c.env), 2) << c.label;
  }
}

// A clamd of our own on a unix socket in the test's tree, stopped at the end.
class Clamd {
 public:
  Clamd(const std::string& dir, const std::string& database) : socket_(dir + "/clamd.sock") {
    const std::string config = dir + "/clamd.conf";
    FILE* file = std::fopen(config.c_str(), "w");
    std::fprintf(file, "LocalSocket %s\nDatabaseDirectory %s\nForeground yes\n", socket_.c_str(),
                 database.c_str());
    std::fclose(file);
    std::string c = "-c";
    std::string program = "clamd";
    std::string config_arg = config;
    char* argv[] = {program.data(), c.data(), config_arg.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "clamd", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && !fs::exists(socket_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Clamd() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Clamd(const Clamd&) = delete;
  Clamd& operator=(const Clamd&) = delete;

  bool Ready() const { return pid_ > 0 && fs::exists(socket_); }
  const std::string& socket() const { return socket_; }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

TEST_F(VirusScanTest, ClamdScansTheSameAndAnEmptyDaemonFailsClosed) {
  drive_.MakeDir("DAEMON");
  drive_.MakeDir("DAEMON0");
  drive_.WriteFile("ZERODB/ONLY.IGN2", "Kelvane.Test.EICAR\n");
  Clamd daemon(Host("DAEMON"), Host("DB"));
  Clamd empty_daemon(Host("DAEMON0"), Host("ZERODB"));
  ASSERT_TRUE(daemon.Ready());
  ASSERT_TRUE(empty_daemon.Ready());
  for (const ScanCase& c : kScanCases) {
    EXPECT_EQ(RunStandIn("SCAN.EXE", kScanHead + std::string(c.path),
                         {{"KELVANE_CLAMD_SOCKET", daemon.socket()}}),
              c.expected)
        << c.path;
  }
  // clamd serves an empty database without complaint; SCAN.EXE must not call that clean.
  EXPECT_EQ(RunStandIn("SCAN.EXE", std::string(kScanHead) + "C:\\UP\\CLEAN.TXT",
                       {{"KELVANE_CLAMD_SOCKET", empty_daemon.socket()}}),
            2);
}

}  // namespace
}  // namespace kelvane::test
