// SCAN.EXE over ClamAV, with a signature database written here: EICAR is found in a file, in a
// ZIP and in a ZIP inside a ZIP, by clamscan and by a resident clamd (named, found at Debian's
// socket, or over TCP on the loopback, or one of several sharing the scans), and every way of
// not really scanning ends with exit code 2, never 0.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "tests/support/loopback_port.h"
#include "tests/tools/stand_in_harness.h"
#include "tools/clamd_pool.h"
#include "tools/virus_scan.h"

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

// A harmless file that only the daemon's database below knows: a detection of it tells that
// the daemon did the scan, not clamscan with some other database.
constexpr char kSample[] =
    "Kelvane test sample: harmless bytes that only this test database knows.\r\n";
constexpr char kSampleHdb[] = "5bf119558cfd4c1feb6a0943e6c45e13:73:Kelvane.Test.Sample\n";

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

bool LoopbackPortAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Whether the test's clamd also listens on TCP.
enum class Tcp { kNo, kLoopback };

// Whether the test's clamd reports what it skips, as SCAN.EXE requires of a daemon.
enum class Alerts { kOn, kOff };

// A clamd of our own on a unix socket in the test's tree (and on a free loopback port when
// asked), stopped at the end.
class Clamd {
 public:
  Clamd(const std::string& dir, const std::string& database, Tcp tcp = Tcp::kNo,
        Alerts alerts = Alerts::kOn)
      : socket_(dir + "/clamd.sock") {
    const std::string config = dir + "/clamd.conf";
    if (tcp == Tcp::kLoopback) port_ = FreeLoopbackPort();
    FILE* file = std::fopen(config.c_str(), "w");
    std::fprintf(file, "LocalSocket %s\nDatabaseDirectory %s\nForeground yes\n", socket_.c_str(),
                 database.c_str());
    if (port_ > 0) std::fprintf(file, "TCPSocket %d\nTCPAddr 127.0.0.1\n", port_);
    if (alerts == Alerts::kOn) std::fprintf(file, "AlertEncrypted yes\nAlertExceedsMax yes\n");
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
    while (pid_ > 0 && !Listening() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Clamd() { Stop(); }
  Clamd(const Clamd&) = delete;
  Clamd& operator=(const Clamd&) = delete;

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  bool Ready() const { return pid_ > 0 && Listening(); }
  const std::string& socket() const { return socket_; }
  /// KELVANE_CLAMD_SOCKET for this daemon over TCP.
  std::string TcpSetting() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

 private:
  bool Listening() const {
    if (!fs::exists(socket_)) return false;
    return port_ <= 0 || LoopbackPortAccepts(port_);
  }

  std::string socket_;
  int port_ = -1;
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
  // The probes go in the same clamdscan call as the paths, and their "found" makes the call's
  // status 1: a path the daemon could not scan (a FIFO: "Not supported file type") beside a
  // clean file must still give no verdict.
  ASSERT_EQ(mkfifo(Host("UP/PIPE").c_str(), 0600), 0);
  EXPECT_EQ(RunStandIn("SCAN.EXE", std::string(kScanHead) + "C:\\UP\\CLEAN.TXT C:\\UP\\PIPE",
                       {{"KELVANE_CLAMD_SOCKET", daemon.socket()}}),
            2);
}

// What a clamdscan call that scanned the probes first says about the paths alone.
TEST(WithoutProbesTest, DropsTheProbesLinesAndKeepsEveryOtherSign) {
  const std::vector<std::string> probes = {"/t/s/canary.com", "/t/s/deep.gz", "/t/s/locked.zip"};
  const std::vector<std::string> targets = {"/c/UP/A.ZIP", "/c/WORK"};
  const std::string probe_lines =
      "/t/s/canary.com: Kelvane.Test.EICAR.UNOFFICIAL FOUND\n"
      "/t/s/deep.gz: Heuristics.Limits.Exceeded.MaxRecursion FOUND\n"
      "/t/s/locked.zip: Heuristics.Encrypted.Zip FOUND\n";
  struct Case {
    const char* lines;  // after the probes' lines
    int status;
  };
  const Case cases[] = {
      {"/c/UP/A.ZIP: OK\n/c/WORK: OK\n", 0},
      {"/c/UP/A.ZIP: OK\n/c/WORK/M1.TXT: OK\n", 0},
      {"/c/UP/A.ZIP: Kelvane.Test.Sample.UNOFFICIAL FOUND\n/c/WORK: OK\n", 1},
      {"/c/UP/A.ZIP: OK\nERROR: Can't access file /c/WORK\n", 2},
      {"/c/UP/A.ZIP: OK\nWARNING: /c/WORK: Not supported file type\n", 2},
      // A line about something that was not asked for, or a name that only begins alike.
      {"/c/UP/A.ZIP: OK\n/elsewhere: OK\n", 2},
      {"/c/UP/A.ZIPX: OK\n", 2},
      // An error about a member whose name holds ": OK" still ends as an error does.
      {"/c/WORK/Y: OK: lstat() failed: No such file or directory. ERROR\n", 2},
      // An error about a probe is not the probe's own line: it stays, and counts.
      {"/c/UP/A.ZIP: OK\nERROR: Can't access file /t/s/canary.com\n", 2},
      // A target no line names was not seen to be scanned.
      {"/c/UP/A.ZIP: OK\n", 2},
      {"", 2},
  };
  for (const Case& c : cases) {
    tools::ToolResult result;
    result.ending = tools::Ending::kExited;
    result.exit_code = 1;  // a probe was found: clamdscan's status for the whole call
    result.output = probe_lines + c.lines;
    const tools::ToolResult part = tools::WithoutProbes(result, probes, targets);
    EXPECT_EQ(part.exit_code, c.status) << c.lines;
    EXPECT_EQ(part.output, c.lines);
  }
  // clamdscan's own error status is never turned into a clean one.
  tools::ToolResult failed;
  failed.ending = tools::Ending::kExited;
  failed.exit_code = 2;
  failed.output = probe_lines + "/c/UP/A.ZIP: OK\n/c/WORK: OK\n";
  EXPECT_EQ(tools::WithoutProbes(failed, probes, targets).exit_code, 2);
}

// A unix socket file that nobody listens on: what a daemon killed outright leaves behind.
void MakeStaleSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

// A clamd.conf as Debian ships it: comments, other settings, the socket in the middle.
std::string DebianStyleConf(const std::string& socket) {
  return "#Automatically Generated by clamav-daemon postinst\n"
         "#LocalSocket /nowhere/commented.ctl\n"
         "LocalSocketGroup clamav\n"
         "LocalSocket  " +
         socket +
         "  # the daemon's own\n"
         "FixStaleSocket true\n"
         "User clamav\n";
}

TEST_F(VirusScanTest, DebiansOwnDaemonIsFoundAndASettingOfTheSysOpWins) {
  drive_.WriteFile("DAEMONDB/KELVANE.HDB", std::string(kEicarHdb) + kSampleHdb);
  drive_.WriteFile("ZERODB/ONLY.IGN2", "Kelvane.Test.EICAR\n");
  drive_.WriteFile("UP/SAMPLE.TXT", kSample);
  drive_.MakeDir("DAEMON");
  drive_.MakeDir("DAEMON0");
  Clamd daemon(Host("DAEMON"), Host("DAEMONDB"));
  Clamd empty_daemon(Host("DAEMON0"), Host("ZERODB"));
  ASSERT_TRUE(daemon.Ready());
  ASSERT_TRUE(empty_daemon.Ready());
  MakeStaleSocket(Host("STALE.SOCK"));
  drive_.WriteFile("ETC/CLAMD.CONF", DebianStyleConf(daemon.socket()));
  drive_.WriteFile("ETC/EMPTY.CONF", DebianStyleConf(empty_daemon.socket()));
  drive_.WriteFile("ETC/STALE.CONF", DebianStyleConf(Host("STALE.SOCK")));
  const std::string conf = Host("ETC/CLAMD.CONF");

  struct Case {
    const char* label;
    const char* path;
    std::vector<std::pair<std::string, std::string>> env;
    int expected;
  };
  const Case cases[] = {
      {"found daemon: its own signature", "C:\\UP\\SAMPLE.TXT", {{"KELVANE_CLAMD_CONF", conf}}, 1},
      {"found daemon: EICAR", "C:\\UP\\EICAR.COM", {{"KELVANE_CLAMD_CONF", conf}}, 1},
      {"found daemon: nested ZIP", "C:\\UP\\NESTED.ZIP", {{"KELVANE_CLAMD_CONF", conf}}, 1},
      {"found daemon: a directory", "C:\\WORK", {{"KELVANE_CLAMD_CONF", conf}}, 1},
      {"found daemon: clean", "C:\\UP\\CLEAN.TXT", {{"KELVANE_CLAMD_CONF", conf}}, 0},
      // KELVANE_CLAMAV_DB set: clamscan with that database, which does not know the sample.
      {"database set wins",
       "C:\\UP\\SAMPLE.TXT",
       {{"KELVANE_CLAMD_CONF", conf}, {"KELVANE_CLAMAV_DB", Host("DB")}},
       0},
      // The SysOp's daemon wins, and failing, it is not replaced by the one found.
      {"socket set wins and fails",
       "C:\\UP\\SAMPLE.TXT",
       {{"KELVANE_CLAMD_CONF", conf}, {"KELVANE_CLAMD_SOCKET", Host("NO.SOCK")}},
       2},
      {"found daemon without signatures",
       "C:\\UP\\CLEAN.TXT",
       {{"KELVANE_CLAMD_CONF", Host("ETC/EMPTY.CONF")}},
       2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunStandIn("SCAN.EXE", kScanHead + std::string(c.path), c.env), c.expected)
        << c.label;
  }

  // A socket that nobody answers on is not a daemon: EICAR is never called clean, whatever
  // database ClamAV's default holds on this machine; and the sample is not the daemon's find.
  const int stale_eicar = RunStandIn("SCAN.EXE", std::string(kScanHead) + "C:\\UP\\EICAR.COM",
                                     {{"KELVANE_CLAMD_CONF", Host("ETC/STALE.CONF")}});
  EXPECT_NE(stale_eicar, 0);
  const int stale_sample = RunStandIn("SCAN.EXE", std::string(kScanHead) + "C:\\UP\\SAMPLE.TXT",
                                      {{"KELVANE_CLAMD_CONF", Host("ETC/STALE.CONF")}});
  EXPECT_NE(stale_sample, 1);

  // The daemon gone, its socket with it: the setting that named it fails closed.
  daemon.Stop();
  EXPECT_EQ(RunStandIn("SCAN.EXE", std::string(kScanHead) + "C:\\UP\\CLEAN.TXT",
                       {{"KELVANE_CLAMD_SOCKET", daemon.socket()}}),
            2);
  EXPECT_EQ(RunStandIn("SCAN.EXE", std::string(kScanHead) + "C:\\UP\\CLEAN.TXT",
                       {{"KELVANE_CLAMD_SOCKET", Host("STALE.SOCK")}}),
            2);
}

// A TCP listener on the loopback that is no clamd: it either closes every connection at once
// or takes it and never says a word.
class FakeDaemon {
 public:
  enum class Manner { kHangsUp, kSilent };

  explicit FakeDaemon(Manner manner) : manner_(manner) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeDaemon() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int held : held_) close(held);
    if (fd_ >= 0) close(fd_);
  }
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  std::string TcpSetting() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
  bool Ready() const { return port_ > 0; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      if (manner_ == Manner::kHangsUp) {
        close(client);
      } else {
        held_.push_back(client);
      }
    }
  }

  Manner manner_;
  int fd_ = -1;
  int port_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<int> held_;
  std::thread thread_;
};

TEST_F(VirusScanTest, ClamdOverTcpScansByStreamingAndFailsClosed) {
  drive_.WriteFile("DAEMONDB/KELVANE.HDB", std::string(kEicarHdb) + kSampleHdb);
  drive_.WriteFile("UP/SAMPLE.TXT", kSample);
  drive_.MakeDir("DAEMON");
  Clamd daemon(Host("DAEMON"), Host("DAEMONDB"), Tcp::kLoopback);
  ASSERT_TRUE(daemon.Ready());
  const std::string tcp = daemon.TcpSetting();
  for (const ScanCase& c : kScanCases) {
    EXPECT_EQ(
        RunStandIn("SCAN.EXE", kScanHead + std::string(c.path), {{"KELVANE_CLAMD_SOCKET", tcp}}),
        c.expected)
        << c.path;
  }
  EXPECT_EQ(RunStandIn("SCAN.EXE", std::string(kScanHead) + "C:\\UP\\SAMPLE.TXT",
                       {{"KELVANE_CLAMD_SOCKET", tcp}}),
            1);

  // A setting that names no daemon the way it should is never taken for another scanner.
  const std::string clean = std::string(kScanHead) + "C:\\UP\\CLEAN.TXT";
  const std::string bad_settings[] = {
      "tcp:127.0.0.1",       "tcp::3310",
      "tcp:127.0.0.1:0",     "tcp:127.0.0.1:65536",
      "tcp:127.0.0.1:33a",   "tcp:127.0.0.1:",
      "relative/clamd.sock", tcp + "\nLocalSocket " + daemon.socket(),
      "tcp:127.0.0.1 :3310",
  };
  for (const std::string& setting : bad_settings) {
    EXPECT_EQ(RunStandIn("SCAN.EXE", clean, {{"KELVANE_CLAMD_SOCKET", setting}}), 2) << setting;
  }

  FakeDaemon hangs_up(FakeDaemon::Manner::kHangsUp);
  ASSERT_TRUE(hangs_up.Ready());
  EXPECT_EQ(RunStandIn("SCAN.EXE", clean, {{"KELVANE_CLAMD_SOCKET", hangs_up.TcpSetting()}}), 2);

  // One that never answers keeps clamdscan waiting until the time limit: no verdict at all.
  FakeDaemon silent(FakeDaemon::Manner::kSilent);
  ASSERT_TRUE(silent.Ready());
  const int silent_status =
      RunStandIn("SCAN.EXE", clean,
                 {{"KELVANE_CLAMD_SOCKET", silent.TcpSetting()}, {"KELVANE_TOOL_TIMEOUT", "2"}});
  EXPECT_NE(silent_status, 0);
  EXPECT_NE(silent_status, 1);

  // The daemon gone: nothing listens on its port any more.
  daemon.Stop();
  EXPECT_EQ(RunStandIn("SCAN.EXE", clean, {{"KELVANE_CLAMD_SOCKET", tcp}}), 2);
}

// Several daemons named in one KELVANE_CLAMD_SOCKET: two on unix sockets and one over TCP on
// the loopback, all with the same database.
class SeveralDaemonsTest : public VirusScanTest {
 protected:
  SeveralDaemonsTest() {
    drive_.WriteFile("DAEMONDB/KELVANE.HDB", std::string(kEicarHdb) + kSampleHdb);
    drive_.WriteFile("UP/SAMPLE.TXT", kSample);
    for (int i = 0; i < 12; ++i) {
      drive_.WriteFile("UP/F" + std::to_string(i) + ".TXT", "clean file " + std::to_string(i));
    }
    drive_.MakeDir("DAEMONA");
    drive_.MakeDir("DAEMONB");
    drive_.MakeDir("DAEMONT");
  }

  struct Run {
    int status = -1;
    std::vector<std::string> report;
    std::string Evidence() const {
      std::string text = "status " + std::to_string(status) + ", report:\n";
      for (const std::string& line : report) text += "  " + line + "\n";
      return text;
    }
    // The daemon the SCANNER line names ("clamd unix:/..."); empty when there is none, "?"
    // when there are several.
    std::string Scanner() const {
      std::string scanner;
      for (const std::string& line : report) {
        if (line.rfind("SCANNER\t", 0) != 0) continue;
        if (!scanner.empty()) return "?";
        scanner = line.substr(8);
      }
      return scanner;
    }
  };

  Run ScanWith(const std::string& setting, const std::string& dos_path,
               std::vector<std::pair<std::string, std::string>> env = {}) {
    const std::string report = Host("REPORT.TXT");
    fs::remove(report);
    env.emplace_back("KELVANE_CLAMD_SOCKET", setting);
    env.emplace_back("KELVANE_TOOL_REPORT", report);
    Run run;
    run.status = RunStandIn("SCAN.EXE", kScanHead + dos_path, env);
    run.report = Lines(report);
    return run;
  }

  static std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return lines;
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
      text.append(buffer, got);
    }
    std::fclose(file);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

  // What the stand-ins of this machine remember: the state file in their TMPDIR (drive D:).
  std::vector<tools::DaemonFailure> State() const {
    return tools::ReadDaemonState(drive_.HostPath("kelvane-clamd-state", 'D'));
  }

  static bool Marks(const std::vector<tools::DaemonFailure>& state, const std::string& where) {
    for (const tools::DaemonFailure& failure : state) {
      if (failure.where == where) return true;
    }
    return false;
  }

  // Each file to scan and what it must give: the clean ones, EICAR, and the sample that only
  // the daemons' database knows (so that a find of it is the daemons' own).
  std::vector<std::pair<std::string, int>> Series() const {
    std::vector<std::pair<std::string, int>> series;
    for (int i = 0; i < 12; ++i) series.emplace_back("C:\\UP\\F" + std::to_string(i) + ".TXT", 0);
    series.emplace_back("C:\\UP\\EICAR.COM", 1);
    series.emplace_back("C:\\UP\\SAMPLE.TXT", 1);
    series.emplace_back("C:\\WORK", 1);
    return series;
  }
};

TEST_F(SeveralDaemonsTest, ScansAreSharedAndTheOthersTakeOverFromAStoppedOne) {
  Clamd a(Host("DAEMONA"), Host("DAEMONDB"));
  Clamd b(Host("DAEMONB"), Host("DAEMONDB"));
  Clamd t(Host("DAEMONT"), Host("DAEMONDB"), Tcp::kLoopback);
  ASSERT_TRUE(a.Ready() && b.Ready() && t.Ready());
  const std::string setting = a.socket() + "," + b.socket() + "," + t.TcpSetting();
  const std::string at_a = "unix:" + a.socket();
  const std::set<std::string> daemons = {"clamd " + at_a, "clamd unix:" + b.socket(),
                                         "clamd " + t.TcpSetting()};

  std::set<std::string> scanners;
  std::vector<std::string> scanned_by_a;
  for (const auto& [path, expected] : Series()) {
    const Run run = ScanWith(setting, path);
    EXPECT_EQ(run.status, expected) << path << "\n" << run.Evidence();
    EXPECT_EQ(daemons.count(run.Scanner()), 1u) << path << "\n" << run.Evidence();
    scanners.insert(run.Scanner());
    if (run.Scanner() == "clamd " + at_a) scanned_by_a.push_back(path);
  }
  EXPECT_GT(scanners.size(), 1u) << "every scan went to " << *scanners.begin();
  EXPECT_TRUE(State().empty()) << "no daemon failed, yet one is remembered";
  ASSERT_FALSE(scanned_by_a.empty()) << "no scan went to the first daemon";

  // The daemon that scanned these files stops: the others scan them, with the same verdicts,
  // and the stand-ins remember it.
  a.Stop();
  for (const auto& [path, expected] : Series()) {
    const Run run = ScanWith(setting, path);
    EXPECT_EQ(run.status, expected) << path << "\n" << run.Evidence();
    EXPECT_EQ(daemons.count(run.Scanner()), 1u) << path << "\n" << run.Evidence();
    EXPECT_NE(run.Scanner(), "clamd " + at_a) << path;
    // A daemon passed over leaves no reason behind: the scan had its verdict.
    for (const std::string& line : run.report) EXPECT_NE(line.rfind("NOVERDICT", 0), 0u) << line;
  }
  const std::vector<tools::DaemonFailure> state = State();
  EXPECT_TRUE(Marks(state, at_a));
  EXPECT_EQ(state.size(), 1u);

  // None left: no verdict, whatever the file, with each daemon's reason.
  b.Stop();
  t.Stop();
  for (const char* path : {"C:\\UP\\F0.TXT", "C:\\UP\\EICAR.COM"}) {
    const Run run = ScanWith(setting, path);
    EXPECT_EQ(run.status, 2) << path << "\n" << run.Evidence();
    EXPECT_EQ(run.Scanner(), "") << run.Evidence();
    const std::vector<std::string> expected = {
        "NOVERDICT\tnone of the 3 daemons that KELVANE_CLAMD_SOCKET names answered and passed "
        "its probes"};
    ASSERT_GE(run.report.size(), 4u) << run.Evidence();
    EXPECT_EQ(run.report.front(), expected.front());
    for (const std::string& where : {at_a, "unix:" + b.socket(), t.TcpSetting()}) {
      bool named = false;
      for (const std::string& line : run.report) {
        named =
            named || line.rfind("NOVERDICT\tthe daemon at " + where + " does not answer", 0) == 0;
      }
      EXPECT_TRUE(named) << where << "\n" << run.Evidence();
    }
  }
  EXPECT_EQ(State().size(), 3u);
}

TEST_F(SeveralDaemonsTest, TheStateFileOnlyOrdersTheDaemonsAndACorruptOneIsIgnored) {
  Clamd a(Host("DAEMONA"), Host("DAEMONDB"));
  Clamd b(Host("DAEMONB"), Host("DAEMONDB"));
  ASSERT_TRUE(a.Ready() && b.Ready());
  const std::string setting = a.socket() + "," + b.socket();
  const std::string at_a = "unix:" + a.socket();
  const std::string at_b = "unix:" + b.socket();
  const std::string state_path = drive_.HostPath("kelvane-clamd-state", 'D');
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  struct Case {
    const char* label;
    std::string state;
    std::set<std::string> scanners;  // which daemons may scan
  };
  const Case cases[] = {
      {"a failed just now: passed over", tools::DaemonStateText({{at_a, now}}), {at_b}},
      {"b failed just now: passed over", tools::DaemonStateText({{at_b, now}}), {at_a}},
      {"a failed long ago", tools::DaemonStateText({{at_a, now - 3600}}), {at_a, at_b}},
      {"a failed in the future", tools::DaemonStateText({{at_a, now + 3600}}), {at_a, at_b}},
      {"both failed: both are still asked",
       tools::DaemonStateText({{at_a, now}, {at_b, now}}),
       {at_a, at_b}},
      {"corrupt: ignored",
       tools::DaemonStateText({{at_a, now}}) + "FAILED\t" + std::to_string(now),
       {at_a, at_b}},
      {"garbage: ignored", "\x01\x02 not a state file\n", {at_a, at_b}},
  };
  for (const Case& c : cases) {
    std::set<std::string> scanners;
    for (const auto& [path, expected] : Series()) {
      FILE* file = std::fopen(state_path.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      std::fwrite(c.state.data(), 1, c.state.size(), file);
      std::fclose(file);
      const Run run = ScanWith(setting, path);
      EXPECT_EQ(run.status, expected) << c.label << ": " << path << "\n" << run.Evidence();
      scanners.insert(run.Scanner().substr(6));
    }
    EXPECT_EQ(scanners, c.scanners) << c.label;
  }
}

TEST_F(SeveralDaemonsTest, ADaemonThatHangsUpOrNeverAnswersIsPassedOver) {
  Clamd a(Host("DAEMONA"), Host("DAEMONDB"));
  ASSERT_TRUE(a.Ready());
  FakeDaemon hangs_up(FakeDaemon::Manner::kHangsUp);
  FakeDaemon silent(FakeDaemon::Manner::kSilent);
  ASSERT_TRUE(hangs_up.Ready() && silent.Ready());
  const std::string setting = silent.TcpSetting() + "," + hangs_up.TcpSetting() + "," + a.socket();
  // A short tool limit, so that waiting for the silent one to answer is short too.
  for (const auto& [path, expected] : Series()) {
    const Run run = ScanWith(setting, path, {{"KELVANE_TOOL_TIMEOUT", "8"}});
    EXPECT_EQ(run.status, expected) << path << "\n" << run.Evidence();
    EXPECT_EQ(run.Scanner(), "clamd unix:" + a.socket()) << path << "\n" << run.Evidence();
  }
  EXPECT_TRUE(Marks(State(), silent.TcpSetting()));
  EXPECT_TRUE(Marks(State(), hangs_up.TcpSetting()));
}

TEST_F(SeveralDaemonsTest, ADaemonStoppedWhileScansRunCallsNothingClean) {
  Clamd a(Host("DAEMONA"), Host("DAEMONDB"));
  Clamd b(Host("DAEMONB"), Host("DAEMONDB"));
  Clamd t(Host("DAEMONT"), Host("DAEMONDB"), Tcp::kLoopback);
  ASSERT_TRUE(a.Ready() && b.Ready() && t.Ready());
  const std::string setting = a.socket() + "," + b.socket() + "," + t.TcpSetting();
  // Scans of an infected and a clean directory at once, several times over; one daemon is
  // stopped while they run.
  std::vector<std::pair<int, int>> runs;  // pid, expected status
  const dos::Environment env = StandInEnvironment({{"KELVANE_CLAMD_SOCKET", setting}});
  for (int i = 0; i < 16; ++i) {
    const bool infected = i % 2 == 0;
    const std::string path = infected ? "C:\\WORK" : "C:\\CLEANDIR";
    runs.emplace_back(SpawnStandIn("SCAN.EXE", kScanHead + path, env), infected ? 1 : 0);
    if (i == 5) a.Stop();
  }
  for (const auto& [pid, expected] : runs) {
    ASSERT_GT(pid, 0);
    const int status = WaitFor(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), expected) << "run " << pid;
  }
}

}  // namespace
}  // namespace kelvane::test
