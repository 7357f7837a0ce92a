#include "tools/virus_scan.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "tools/process.h"
#include "tools/safe_extract.h"

namespace kelvane::tools {
namespace fs = std::filesystem;

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return false;
  return std::fclose(file.release()) == 0;
}

Verdict FromExitCode(const ToolResult& result) {
  if (result.ending != Ending::kExited) return Verdict::kFailed;
  if (result.exit_code == 0) return Verdict::kClean;
  if (result.exit_code == 1) return Verdict::kInfected;
  return Verdict::kFailed;
}

// clamscan calls everything clean when its database loaded no signature at all; its summary
// line "Known viruses: N" is the only place that says so.
bool SignaturesLoaded(const std::string& output) {
  const std::string key = "Known viruses: ";
  std::size_t at = output.rfind(key);
  if (at == std::string::npos) return false;
  return std::strtoull(output.c_str() + at + key.size(), nullptr, 10) > 0;
}

Verdict ScanWithClamscan(const std::vector<std::string>& paths) {
  ToolRun run;
  run.argv = {"clamscan", "-r", "--infected"};
  if (const char* db = std::getenv("KELVANE_CLAMAV_DB"); db != nullptr && *db) {
    std::error_code ec;
    if (!fs::exists(db, ec)) return Verdict::kFailed;
    run.argv.push_back(std::string("--database=") + db);
  }
  run.argv.push_back("--");
  run.argv.insert(run.argv.end(), paths.begin(), paths.end());
  run.capture = Capture::kKeep;
  ToolResult result = RunTool(run);
  Verdict verdict = FromExitCode(result);
  if (verdict != Verdict::kFailed && !SignaturesLoaded(result.output)) return Verdict::kFailed;
  return verdict;
}

// Where a resident clamd listens: a unix socket on this machine, or HOST:PORT on another one.
struct ClamdAddress {
  enum class Kind { kUnixSocket, kTcp };
  Kind kind = Kind::kUnixSocket;
  std::string socket;  ///< kUnixSocket
  std::string host;    ///< kTcp
  std::string port;    ///< kTcp, decimal 1..65535
};

// The setting ends up as a line of a clamd.conf: a line break or control character in it
// would add lines of its own.
bool PlainConfigValue(std::string_view value) {
  if (value.empty()) return false;
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool PortNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// KELVANE_CLAMD_SOCKET: "tcp:HOST:PORT" or the path of a unix socket. A setting that is neither
// gives nullopt: the SysOp asked for a daemon, and no other scanner may stand in for it.
std::optional<ClamdAddress> ParseClamdSetting(std::string_view setting) {
  if (!PlainConfigValue(setting)) return std::nullopt;
  constexpr std::string_view kTcpPrefix = "tcp:";
  ClamdAddress address;
  if (setting.substr(0, kTcpPrefix.size()) == kTcpPrefix) {
    const std::string_view rest = setting.substr(kTcpPrefix.size());
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view host = rest.substr(0, colon);
    // An IPv6 address is written in brackets, as in a URL: tcp:[::1]:3310.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    if (host.empty() || host.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    if (!PortNumber(rest.substr(colon + 1))) return std::nullopt;
    address.kind = ClamdAddress::Kind::kTcp;
    address.host = std::string(host);
    address.port = std::string(rest.substr(colon + 1));
    return address;
  }
  if (setting.front() != '/') return std::nullopt;
  address.socket = std::string(setting);
  return address;
}

std::string ClamdscanConfig(const ClamdAddress& address) {
  if (address.kind == ClamdAddress::Kind::kTcp) {
    return "TCPSocket " + address.port + "\nTCPAddr " + address.host + "\n";
  }
  return "LocalSocket " + address.socket + "\n";
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[4096];
  std::size_t got = 0;
  // A clamd.conf is a few kilobytes; anything past 1 MiB is not one.
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    bytes.append(buffer, got);
    if (bytes.size() > (1u << 20)) return std::nullopt;
  }
  return bytes;
}

// The LocalSocket line of a clamd.conf, as clamd reads it: "LocalSocket PATH", comments
// after "#" ignored. nullopt when the file is missing or names none.
std::optional<std::string> LocalSocketOf(const std::string& conf_path) {
  const std::optional<std::string> text = ReadSmallFile(conf_path);
  if (!text) return std::nullopt;
  std::size_t at = 0;
  while (at < text->size()) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(at, end - at);
    at = end + 1;
    if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    const std::size_t key_start = line.find_first_not_of(" \t");
    if (key_start == std::string::npos) continue;
    const std::size_t key_end = line.find_first_of(" \t", key_start);
    if (key_end == std::string::npos) continue;
    if (line.compare(key_start, key_end - key_start, "LocalSocket") != 0) continue;
    const std::size_t value_start = line.find_first_not_of(" \t", key_end);
    const std::size_t value_end = line.find_last_not_of(" \t\r");
    if (value_start == std::string::npos) continue;
    return line.substr(value_start, value_end - value_start + 1);
  }
  return std::nullopt;
}

bool IsSocket(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::socket;
}

// Runs clamdscan against `address` with a clamd.conf of its own in `scratch_dir`.
class Clamdscan {
 public:
  Clamdscan(const ClamdAddress& address, const std::string& scratch_dir)
      : address_(address), config_(scratch_dir + "/clamd.conf") {}

  bool WriteConfig() const { return WriteFile(config_, ClamdscanConfig(address_)); }

  // True when the daemon answers PING once. Without clamdscan on this machine there is no
  // daemon to use.
  bool Answers() const {
    ToolRun run;
    run.argv = {"clamdscan", "--config-file=" + config_, "--ping", "1"};
    try {
      return RunTool(run).Ok();
    } catch (const NoAnswer& no_answer) {
      if (no_answer.ending == Ending::kNotStarted) return false;
      throw;
    }
  }

  Verdict Scan(const std::vector<std::string>& targets) const {
    ToolRun run;
    run.argv = {"clamdscan", "--config-file=" + config_, "--no-summary"};
    // A daemon on this machine reads through our descriptors, whatever user it runs as; one
    // on another machine cannot see our files and is sent their bytes.
    run.argv.push_back(address_.kind == ClamdAddress::Kind::kTcp ? "--stream" : "--fdpass");
    run.argv.push_back("--");
    run.argv.insert(run.argv.end(), targets.begin(), targets.end());
    return FromExitCode(RunTool(run));
  }

 private:
  ClamdAddress address_;
  std::string config_;
};

// clamd gives no count of its signatures, so a daemon is trusted only after it has found the
// EICAR test file: a daemon with an empty database would call everything clean.
Verdict ScanWithClamd(const Clamdscan& clamdscan, const std::string& scratch_dir,
                      const std::vector<std::string>& paths) {
  const std::string canary = scratch_dir + "/canary.com";
  if (!WriteFile(canary, EicarTestFile())) return Verdict::kFailed;
  if (clamdscan.Scan({canary}) != Verdict::kInfected) return Verdict::kFailed;
  return clamdscan.Scan(paths);
}

std::optional<std::string> MakeScratchDir() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return std::nullopt;
  return MakePrivateDir(temp.string(), "kelvane-clamd-");
}

// The daemon the SysOp named in KELVANE_CLAMD_SOCKET: it must answer and find EICAR, or the
// scan fails.
Verdict ScanWithConfiguredClamd(std::string_view setting, const std::vector<std::string>& paths) {
  const std::optional<ClamdAddress> address = ParseClamdSetting(setting);
  if (!address) return Verdict::kFailed;
  if (address->kind == ClamdAddress::Kind::kUnixSocket && !IsSocket(address->socket)) {
    return Verdict::kFailed;
  }
  const std::optional<std::string> scratch_dir = MakeScratchDir();
  if (!scratch_dir) return Verdict::kFailed;
  ScopedTree scratch(*scratch_dir);
  Clamdscan clamdscan(*address, scratch.path());
  if (!clamdscan.WriteConfig()) return Verdict::kFailed;
  return ScanWithClamd(clamdscan, scratch.path(), paths);
}

// Debian's clamav-daemon listens where /etc/clamav/clamd.conf's LocalSocket says, by default
// /run/clamav/clamd.ctl. KELVANE_CLAMD_CONF names another clamd.conf to read; it can only
// point at a daemon, which must still answer and find EICAR, so it weakens nothing.
std::string DebianClamdSocket() {
  std::string conf = "/etc/clamav/clamd.conf";
  if (const char* named = std::getenv("KELVANE_CLAMD_CONF"); named != nullptr && *named) {
    conf = named;
  }
  return LocalSocketOf(conf).value_or("/run/clamav/clamd.ctl");
}

Verdict ScanWithClamscanOrDebianClamd(const std::vector<std::string>& paths) {
  const std::string socket = DebianClamdSocket();
  std::optional<ClamdAddress> address = ParseClamdSetting(socket);
  if (address && address->kind == ClamdAddress::Kind::kUnixSocket && IsSocket(socket)) {
    const std::optional<std::string> scratch_dir = MakeScratchDir();
    if (!scratch_dir) return Verdict::kFailed;
    ScopedTree scratch(*scratch_dir);
    Clamdscan clamdscan(*address, scratch.path());
    if (!clamdscan.WriteConfig()) return Verdict::kFailed;
    // A daemon that answers is used, with the same EICAR check; a socket left behind by a
    // daemon that is gone leaves the scan to clamscan.
    if (clamdscan.Answers()) return ScanWithClamd(clamdscan, scratch.path(), paths);
  }
  return ScanWithClamscan(paths);
}

}  // namespace

std::string EicarTestFile() {
  // Kept in two halves so that this program is not itself taken for the test file.
  const std::string head = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR";
  const std::string tail = "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  return head + tail;
}

Verdict ScanForViruses(const std::vector<std::string>& paths) {
  if (paths.empty()) return Verdict::kFailed;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return Verdict::kFailed;
  }
  // A setting the SysOp made always wins over the daemon found by itself.
  if (const char* socket = std::getenv("KELVANE_CLAMD_SOCKET"); socket != nullptr && *socket) {
    return ScanWithConfiguredClamd(socket, paths);
  }
  if (const char* db = std::getenv("KELVANE_CLAMAV_DB"); db != nullptr && *db) {
    return ScanWithClamscan(paths);
  }
  return ScanWithClamscanOrDebianClamd(paths);
}

}  // namespace kelvane::tools
