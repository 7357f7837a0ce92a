#pragma once
// Resident clamds of a test's own.

#include <cstddef>
#include <string>

#include "tests/support/loopback_port.h"

namespace kelvane::test {

/// The clamd.conf lines that make a daemon report what it skips, as SCAN.EXE requires.
enum class ClamdAlerts { kNone, kEncryptedOnly, kBoth };

/// A clamd on a unix socket in `dir` (and on 127.0.0.1:`port` for `port` > 0) with the
/// database `database`, started at once and stopped when it goes. It logs every file it
/// scans, clean ones too, in `dir`/clamd.log, so that a test sees which daemon scanned.
class Clamd {
 public:
  Clamd(const std::string& dir, const std::string& database, int port = 0,
        ClamdAlerts alerts = ClamdAlerts::kBoth);
  ~Clamd() { Stop(); }
  Clamd(const Clamd&) = delete;
  Clamd& operator=(const Clamd&) = delete;

  /// Stops the daemon (SIGTERM) and waits for it; nothing once it is stopped.
  void Stop();
  bool Ready() const;
  const std::string& socket() const { return socket_; }
  /// How KELVANE_CLAMD_SOCKET names it: the TCP address when it has a port, else the socket.
  std::string Setting() const;
  /// How SCAN.EXE's reports name it.
  std::string Where() const;
  /// Lines this daemon has logged so far.
  std::size_t Logged() const;

 private:
  std::string Log() const { return dir_ + "/clamd.log"; }

  std::string dir_;
  std::string socket_;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace kelvane::test
