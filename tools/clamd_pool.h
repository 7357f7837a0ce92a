#pragma once
// The resident clamds that KELVANE_CLAMD_SOCKET names, and which of them a scan tries first:
// every stand-in of the machine starts at its own place in the list, so that many nodes share
// the daemons, and passes over for a while one that lately failed, as a small state file shared
// by the stand-ins remembers.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::tools {

/// Where a resident clamd listens: a unix socket on this machine, or HOST:PORT on another one.
struct ClamdAddress {
  enum class Kind { kUnixSocket, kTcp };
  Kind kind = Kind::kUnixSocket;
  std::string socket;  ///< kUnixSocket
  std::string host;    ///< kTcp
  std::string port;    ///< kTcp, decimal 1..65535

  /// "unix:/run/clamav/clamd.ctl" or "tcp:HOST:PORT": how reports and the state file name it.
  std::string Where() const;
};

/// One entry of KELVANE_CLAMD_SOCKET: "tcp:HOST:PORT" (HOST may be an IPv6 address in
/// brackets) or the absolute path of a unix socket. nullopt for anything else, a control
/// character included (the value ends up as a line of a clamd.conf).
std::optional<ClamdAddress> ParseClamdSetting(std::string_view setting);

/// KELVANE_CLAMD_SOCKET as a list: entries separated by commas, each as ParseClamdSetting
/// reads it. nullopt when any entry (an empty one too) names no daemon: the SysOp asked for
/// daemons, and none of them may silently drop out.
std::optional<std::vector<ClamdAddress>> ParseClamdList(std::string_view setting);

/// How long a daemon that failed is passed over.
inline constexpr std::chrono::seconds kPassOverTime{60};

/// A daemon that failed (did not answer, or failed its probes), and when, in seconds since
/// the epoch.
struct DaemonFailure {
  std::string where;  ///< ClamdAddress::Where()
  std::int64_t failed_at_s = 0;

  bool operator==(const DaemonFailure&) const = default;
};

/// The state file's text for `failures`.
std::string DaemonStateText(const std::vector<DaemonFailure>& failures);

/// The failures the state file's `text` holds; nullopt when the text is not such a file, in
/// whole or in part (it is then ignored, never half believed).
std::optional<std::vector<DaemonFailure>> ParseDaemonState(std::string_view text);

/// The state file shared by the stand-ins of this machine: kelvane-clamd-state in TMPDIR.
std::string DaemonStatePath();

/// The failures in the state file at `path`; empty when it is missing, not a regular file,
/// too big or corrupt.
std::vector<DaemonFailure> ReadDaemonState(const std::string& path);

/// Replaces the state file at `path` by one holding `failures`, atomically (written under a
/// new name beside it, then renamed), so that no reader ever sees half of it; no failures
/// removes it. False when it could not be written or removed; the file is then as it was.
bool WriteDaemonState(const std::string& path, const std::vector<DaemonFailure>& failures);

/// The order in which a scan of `paths` tries `count` daemons: from a place that a hash of the
/// paths picks, round the list; those failed within kPassOverTime before `now_s` (by
/// `failures`) after the others, in the same turn. A failure time in the future is not
/// believed. Every daemon is in the order once.
std::vector<std::size_t> DaemonOrder(const std::vector<ClamdAddress>& daemons,
                                     const std::vector<std::string>& paths,
                                     const std::vector<DaemonFailure>& failures,
                                     std::int64_t now_s);

/// `failures` with the failure of `where` at `now_s` recorded (kFailed) or cleared (kAnswered),
/// and every entry older than kPassOverTime, or in the future, dropped.
enum class DaemonOutcome { kFailed, kAnswered };
std::vector<DaemonFailure> RecordOutcome(std::vector<DaemonFailure> failures,
                                         const std::string& where, DaemonOutcome outcome,
                                         std::int64_t now_s);

}  // namespace kelvane::tools
