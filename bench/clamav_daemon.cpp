// One scan by clamscan, one by clamdscan against a resident clamd on its unix socket and one
// against the same clamd over TCP on the loopback (the files streamed, as to a daemon on
// another machine), side by side, on a signature database of a million generated hash lines:
// what the daemon saves on every upload. All go through the stand-in SCAN.EXE, as the scanner
// would start it.
//
// usage: bench_clamav_daemon [DOSBIN_DIR] [SIGNATURE_LINES]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs argv with stdout and stderr on /dev/null and `extra` added to the environment;
// returns the exit status, or -1.
int Run(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.insert(env_strings.end(), extra.begin(), extra.end());
  std::vector<char*> env;
  for (std::string& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (std::string& s : args) arg_ptrs.push_back(s.data());
  arg_ptrs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int error = posix_spawnp(&pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}

// `lines` random MD5 hash signatures plus the EICAR test file's, as one .hdb file.
bool WriteDatabase(const std::string& path, long lines) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::mt19937_64 random(690);
  char line[96];
  for (long i = 0; i < lines; ++i) {
    unsigned long long a = random();
    unsigned long long b = random();
    int n = std::snprintf(line, sizeof line, "%016llx%016llx:%lu:Bench.Generated.%ld\n", a, b,
                          static_cast<unsigned long>(1000 + i % 90000), i);
    std::fwrite(line, 1, static_cast<std::size_t>(n), file);
  }
  std::fputs("44d88612fea8a8f36de82e1278abb02f:68:Bench.EICAR\n", file);
  return std::fclose(file) == 0;
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// A free port on the loopback: bound to port 0, read back, let go for clamd to take.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool PortAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address = Loopback(port);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = fs::absolute(argv[0]).parent_path();
  const std::string dosbin = argc > 1 ? argv[1] : (self.parent_path() / "dosbin").string();
  const long lines = argc > 2 ? std::atol(argv[2]) : 1000000;
  const std::string scan = dosbin + "/SCAN.EXE";
  if (!fs::exists(scan)) {
    std::fprintf(stderr, "no stand-in SCAN.EXE in %s\n", dosbin.c_str());
    return 1;
  }
  char pattern[] = "/tmp/kelvane-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  fs::create_directories(dir + "/db");
  fs::create_directories(dir + "/upload");

  auto start = Clock::now();
  if (!WriteDatabase(dir + "/db/bench.hdb", lines)) return 1;
  std::printf("signature database: %ld generated hash lines + EICAR, %.1f MB, written in %.2f s\n",
              lines, static_cast<double>(fs::file_size(dir + "/db/bench.hdb")) / 1e6,
              SecondsSince(start));
  // A typical unpacked upload: a few text files and one program.
  for (int i = 0; i < 20; ++i) {
    WriteText(dir + "/upload/FILE" + std::to_string(i) + ".TXT", std::string(20000, 'a' + i % 26));
  }

  const std::vector<std::string> drives = {"KELVANE_DRIVES=C=" + dir};
  const std::vector<std::string> tail = {scan, "/a", "/Nomem", "/Nopause", "C:\\UPLOAD"};

  std::vector<std::string> clamscan_env = drives;
  clamscan_env.push_back("KELVANE_CLAMAV_DB=" + dir + "/db");
  start = Clock::now();
  int clamscan_status = Run(tail, clamscan_env);
  const double clamscan_seconds = SecondsSince(start);

  // The resident daemon: started once, its load time paid once per boot, not per upload.
  const std::string socket = dir + "/clamd.sock";
  const int port = FreeLoopbackPort();
  // SCAN.EXE takes no verdict from a daemon that passes over what it cannot read: the alert
  // lines, and the limits SCAN.EXE gives clamscan, as tools/README.md tells a SysOp to set them.
  WriteText(dir + "/clamd.conf",
            "LocalSocket " + socket + "\nTCPSocket " + std::to_string(port) +
                "\nTCPAddr 127.0.0.1\nDatabaseDirectory " + dir +
                "/db\nForeground yes\nAlertEncrypted yes\nAlertExceedsMax yes\n"
                "AlertPartitionIntersection yes\nMaxFileSize 1024M\nMaxScanSize 1024M\n"
                "MaxFiles 50000\nMaxRecursion 17\nMaxScanTime 300000\n");
  std::vector<std::string> clamd_args = {"clamd", "-c", dir + "/clamd.conf"};
  std::vector<char*> clamd_argv;
  for (std::string& s : clamd_args) clamd_argv.push_back(s.data());
  clamd_argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t clamd = -1;
  start = Clock::now();
  if (posix_spawnp(&clamd, "clamd", &actions, nullptr, clamd_argv.data(), environ) != 0) {
    clamd = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  while (clamd > 0 && !(fs::exists(socket) && PortAccepts(port)) && SecondsSince(start) < 300) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double clamd_load_seconds = SecondsSince(start);

  std::vector<std::string> clamd_env = drives;
  clamd_env.push_back("KELVANE_CLAMD_SOCKET=" + socket);
  start = Clock::now();
  int clamdscan_status = Run(tail, clamd_env);
  const double clamdscan_seconds = SecondsSince(start);

  std::vector<std::string> tcp_env = drives;
  tcp_env.push_back("KELVANE_CLAMD_SOCKET=tcp:127.0.0.1:" + std::to_string(port));
  start = Clock::now();
  int tcp_status = Run(tail, tcp_env);
  const double tcp_seconds = SecondsSince(start);

  if (clamd > 0) {
    kill(clamd, SIGTERM);
    waitpid(clamd, nullptr, 0);
  }
  fs::remove_all(dir);

  std::printf("\n%-34s %12s %8s\n", "one scan of a 20-file upload", "seconds", "SCAN.EXE");
  std::printf("%-34s %12.3f %8d\n", "clamscan (loads the database)", clamscan_seconds,
              clamscan_status);
  std::printf("%-34s %12.3f %8d\n", "clamdscan (resident clamd)", clamdscan_seconds,
              clamdscan_status);
  std::printf("%-34s %12.3f %8d\n", "clamdscan --stream (TCP loopback)", tcp_seconds, tcp_status);
  std::printf("%-34s %12.3f\n", "clamd start-up, once", clamd_load_seconds);
  if (clamdscan_seconds > 0) {
    std::printf("\nthe daemon saves %.3f s per upload (%.0fx faster)\n",
                clamscan_seconds - clamdscan_seconds, clamscan_seconds / clamdscan_seconds);
  }
  if (tcp_seconds > 0) {
    std::printf("TCP loopback against the unix socket: %+.3f s\n", tcp_seconds - clamdscan_seconds);
  }
  return clamscan_status == 0 && clamdscan_status == 0 && tcp_status == 0 ? 0 : 1;
}
