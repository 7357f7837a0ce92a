/*
 * Runs a private clamd as a child process. The constructor writes its configuration, starts it and
 * waits for its socket; a failed start throws nothing, so tests ask Ready() before they rely on
 * it.
 */
#include "tests/e2e/clamd_support.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"

namespace kelvane::test {

namespace fs = std::filesystem;

Clamd::Clamd(const std::string& dir, const std::string& database, int port, ClamdAlerts alerts)
    : dir_(dir), socket_(dir + "/clamd.sock"), port_(port) {
  // Staying in the foreground keeps the daemon under the pid that StartChild returned, which Stop
  // signals and waits for.
  std::string conf = "LocalSocket " + socket_ + "\nDatabaseDirectory " + database +
                     "\nForeground yes\nLogFile " + Log() + "\nLogClean yes\n";
  if (alerts != ClamdAlerts::kNone) conf += "AlertEncrypted yes\n";
  if (alerts == ClamdAlerts::kBoth) conf += "AlertExceedsMax yes\n";
  if (port_ > 0) conf += "TCPSocket " + std::to_string(port_) + "\nTCPAddr 127.0.0.1\n";
  WriteHostFile(dir + "/clamd.conf", conf);
  pid_ = StartChild(ChildRun{
      "/usr/sbin/clamd", {"-c", dir + "/clamd.conf"}, {"PATH=/usr/sbin:/usr/bin:/bin"}, dir});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The socket file is the sign of a started daemon, polled every 50 ms for at most 60 seconds.
  while (pid_ > 0 && !fs::exists(socket_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void Clamd::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  AwaitChild(pid_);
  // Makes a second Stop, such as the destructor's, do nothing; kill with pid -1 would signal every
  // process it may.
  pid_ = -1;
}

bool Clamd::Ready() const {
  return pid_ > 0 && fs::exists(socket_);
}

std::string Clamd::Setting() const {
  return port_ > 0 ? "tcp:127.0.0.1:" + std::to_string(port_) : socket_;
}

std::string Clamd::Where() const {
  return port_ > 0 ? Setting() : "unix:" + socket_;
}

std::size_t Clamd::Logged() const {
  // Counts line ends, so a line still being written is left out.
  const std::string log = ReadHostFile(Log());
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
}

}  // namespace kelvane::test
