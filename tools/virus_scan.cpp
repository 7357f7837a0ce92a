#include "tools/virus_scan.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "tools/clamav_findings.h"
#include "tools/process.h"
#include "tools/safe_extract.h"
#include "tools/scan_probes.h"
#include "tools/stdio_file.h"
#include "tools/tool_report.h"

namespace kelvane::tools {
namespace fs = std::filesystem;

namespace {

bool WriteFile(const std::string& path, const std::string& bytes) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return false;
  return std::fclose(file.release()) == 0;
}

// ": " and the first line of ClamAV's output that tells of an error, for a reason; empty when
// there is none.
std::string FirstErrorLine(const std::string& output) {
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(at, end - at);
    at = end + 1;
    if (line.find("ERROR") != std::string::npos || line.find("Error") != std::string::npos) {
      return ": " + line.substr(0, 300);
    }
  }
  return "";
}

// ClamAV's own database directory, where clamscan looks when it is given none.
constexpr char kDefaultDatabase[] = "/var/lib/clamav";
constexpr char kGetDatabase[] =
    "run freshclam, or copy the .cvd files from a machine that has them";

// Ends the scan without a verdict: the scanner reads the reason from the report file, a SysOp
// running SCAN.EXE by hand sees it on stderr.
Verdict NoVerdictBecause(const std::string& reason) {
  std::fprintf(stderr, "SCAN: no verdict: %s\n", reason.c_str());
  Report(kReportNoVerdict, {reason});
  return Verdict::kFailed;
}

// Reports every finding and judges them: a real signature is a virus however much else was
// skipped; a skip, an error or an unreadable finding leaves no verdict.
Verdict JudgeScan(const std::string& scanner, const ToolResult& result) {
  const Findings findings = ReadFindings(result.output);
  for (const Finding& finding : findings.signatures) {
    Report(kReportFound, {finding.path, finding.name});
  }
  const Verdict verdict = VerdictOf(result.exit_code, findings);
  if (verdict != Verdict::kFailed) return verdict;
  if (!findings.skipped.empty()) {
    // Every skipped file is named, each on its own line.
    for (std::size_t i = 1; i < findings.skipped.size(); ++i) {
      NoVerdictBecause(SkipReason(findings.skipped[i]));
    }
    return NoVerdictBecause(SkipReason(findings.skipped.front()));
  }
  if (findings.unreadable > 0) {
    return NoVerdictBecause(scanner + " reported a finding whose file or name could not be read");
  }
  return NoVerdictBecause(scanner + " ended with error status " + std::to_string(result.exit_code) +
                          FirstErrorLine(result.output));
}

// clamscan calls everything clean when its database loaded no signature at all; its summary
// line "Known viruses: N" is the only place that says so.
std::optional<unsigned long long> KnownViruses(const std::string& output) {
  const std::string key = "Known viruses: ";
  std::size_t at = output.rfind(key);
  if (at == std::string::npos) return std::nullopt;
  return std::strtoull(output.c_str() + at + key.size(), nullptr, 10);
}

// What clamscan is told so that nothing it skips or reads only in part passes for clean. The
// limits are raised past ClamAV's defaults (100 MB a file, 400 MB a container), so that an upload
// of a few hundred megabytes is really read rather than held back; 1 GiB keeps a scan under half
// a minute and what ClamAV unpacks into its temporary directory (up to about twice the scan size)
// within reason. The scan size must not exceed the file size: ClamAV's ZIP reader silently cuts a
// member past the file-size limit to that limit, unless the scan-size limit is reached first,
// which it reports. Files of 2 GiB and more cannot be scanned by ClamAV at all; they are
// reported as past the file-size limit.
std::vector<std::string> ClamscanLimits() {
  return {"--alert-encrypted=yes", "--alert-exceeds-max=yes", "--alert-partition-intersection=yes",
          "--max-filesize=1024M",  "--max-scansize=1024M",    "--max-files=50000",
          "--max-recursion=17",    "--max-scantime=300000"};
}

Verdict ScanWithClamscan(const std::vector<std::string>& paths) {
  std::string database = kDefaultDatabase;
  const char* named = std::getenv("KELVANE_CLAMAV_DB");
  if (named != nullptr && *named) database = named;
  std::error_code ec;
  if (!fs::exists(database, ec)) {
    return NoVerdictBecause("no virus database at " + database + " (" + kGetDatabase + ")");
  }
  Report(kReportScanner, {"clamscan"});
  // What ClamAV unpacks goes into a directory of ours, removed at every end.
  // Locked while it lives, so that what a SIGKILL leaves behind the next stand-in removes.
  const std::optional<LockedDir> temp = LockedDir::Make();
  if (!temp) return NoVerdictBecause("no private temporary directory could be made");
  ToolRun run;
  run.argv = {"clamscan", "-r", "--infected", "--tempdir=" + temp->path()};
  const std::vector<std::string> limits = ClamscanLimits();
  run.argv.insert(run.argv.end(), limits.begin(), limits.end());
  if (named != nullptr && *named) run.argv.push_back("--database=" + database);
  run.argv.push_back("--");
  run.argv.insert(run.argv.end(), paths.begin(), paths.end());
  run.capture = Capture::kKeep;
  const ToolResult result = RunTool(run);
  if (result.ending != Ending::kExited) return NoVerdictBecause("clamscan was stopped");
  const std::optional<unsigned long long> known = KnownViruses(result.output);
  if (!known) {
    return NoVerdictBecause("clamscan could not load the virus database at " + database + " (" +
                            kGetDatabase + ")" + FirstErrorLine(result.output));
  }
  if (*known == 0) {
    return NoVerdictBecause("the virus database at " + database + " holds no signatures (" +
                            kGetDatabase + ")");
  }
  return JudgeScan("clamscan", result);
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
  File file(std::fopen(path.c_str(), "rb"));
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

  ToolResult Scan(const std::vector<std::string>& targets) const {
    ToolRun run;
    run.argv = {"clamdscan", "--config-file=" + config_, "--no-summary"};
    // A daemon on this machine reads through our descriptors, whatever user it runs as; one
    // on another machine cannot see our files and is sent their bytes.
    run.argv.push_back(address_.kind == ClamdAddress::Kind::kTcp ? "--stream" : "--fdpass");
    run.argv.push_back("--");
    run.argv.insert(run.argv.end(), targets.begin(), targets.end());
    run.capture = Capture::kKeep;
    return RunTool(run);
  }

  /// "the daemon at unix:/run/clamav/clamd.ctl", for the reasons a SysOp reads.
  std::string Daemon() const { return "the daemon at " + Where(); }
  /// "clamd unix:/path" or "clamd tcp:host:port", for the report's SCANNER line.
  std::string Scanner() const { return "clamd " + Where(); }

 private:
  std::string Where() const {
    if (address_.kind == ClamdAddress::Kind::kTcp) {
      return "tcp:" + address_.host + ":" + address_.port;
    }
    return "unix:" + address_.socket;
  }

  ClamdAddress address_;
  std::string config_;
};

bool FoundIn(const std::vector<Finding>& findings, const std::string& path) {
  for (const Finding& finding : findings) {
    if (finding.path == path) return true;
  }
  return false;
}

// A daemon's limits and alerts are in its own clamd.conf, which no request can change, and it
// reports no signature count. So before each scan it gets three small files made here: the
// EICAR test file (its database must detect it: an empty one would call everything clean),
// EICAR under more levels of gzip than ClamAV's recursion limit allows, and EICAR in an
// encrypted ZIP. The last two must come back found, or as skipped: a daemon that calls them
// clean passes over what it cannot read.
std::optional<std::string> FailedProbe(const Clamdscan& clamdscan, const std::string& dir) {
  const std::string canary = dir + "/canary.com";
  const std::string deep = dir + "/deep.gz";
  const std::string locked = dir + "/locked.zip";
  if (!WriteFile(canary, EicarTestFile()) || !WriteFile(deep, DeepGzipProbe()) ||
      !WriteFile(locked, EncryptedZipProbe())) {
    return "the probe files for the daemon could not be written in " + dir;
  }
  const ToolResult result = clamdscan.Scan({canary, deep, locked});
  const Findings findings = ReadFindings(result.output);
  if (result.ending == Ending::kExited && result.exit_code == 2 && findings.signatures.empty()) {
    return clamdscan.Daemon() + " does not answer" + FirstErrorLine(result.output);
  }
  if (!FoundIn(findings.signatures, canary)) {
    return clamdscan.Daemon() +
           " failed the EICAR probe: its database does not detect the EICAR test file (update "
           "the daemon's database with freshclam, or copy the .cvd files from a machine that "
           "has them, then reload it)";
  }
  std::string missing;
  if (!FoundIn(findings.signatures, deep) && !FoundIn(findings.skipped, deep)) {
    missing = "`AlertExceedsMax yes`";
  }
  if (!FoundIn(findings.signatures, locked) && !FoundIn(findings.skipped, locked)) {
    missing += std::string(missing.empty() ? "" : " and ") + "`AlertEncrypted yes`";
  }
  if (!missing.empty()) {
    return clamdscan.Daemon() +
           " failed the probe for content it cannot read (encrypted, or past its limits) and "
           "calls such content clean: set " +
           missing + " in its clamd.conf and restart it";
  }
  return std::nullopt;
}

Verdict ScanWithClamd(const Clamdscan& clamdscan, const std::string& scratch_dir,
                      const std::vector<std::string>& paths) {
  Report(kReportScanner, {clamdscan.Scanner()});
  if (const std::optional<std::string> failed = FailedProbe(clamdscan, scratch_dir)) {
    return NoVerdictBecause(*failed);
  }
  const ToolResult result = clamdscan.Scan(paths);
  if (result.ending != Ending::kExited) return NoVerdictBecause("clamdscan was stopped");
  return JudgeScan("clamdscan", result);
}

// The daemon the SysOp named in KELVANE_CLAMD_SOCKET: it must answer and pass the probes, or
// the scan gives no verdict.
Verdict ScanWithConfiguredClamd(std::string_view setting, const std::vector<std::string>& paths) {
  const std::optional<ClamdAddress> address = ParseClamdSetting(setting);
  if (!address) {
    return NoVerdictBecause(
        "KELVANE_CLAMD_SOCKET names no daemon: give the path of its unix socket or "
        "tcp:HOST:PORT");
  }
  if (address->kind == ClamdAddress::Kind::kUnixSocket && !IsSocket(address->socket)) {
    return NoVerdictBecause("the daemon at unix:" + address->socket +
                            " does not answer (no socket there; is clamd running?)");
  }
  const std::optional<LockedDir> scratch = LockedDir::Make();
  if (!scratch) return NoVerdictBecause("no private temporary directory could be made");
  Clamdscan clamdscan(*address, scratch->path());
  if (!clamdscan.WriteConfig()) {
    return NoVerdictBecause("clamdscan's configuration could not be written in " + scratch->path());
  }
  return ScanWithClamd(clamdscan, scratch->path(), paths);
}

// Debian's clamav-daemon listens where /etc/clamav/clamd.conf's LocalSocket says, by default
// /run/clamav/clamd.ctl. KELVANE_CLAMD_CONF names another clamd.conf to read; it can only
// point at a daemon, which must still answer and pass the probes, so it weakens nothing.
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
    const std::optional<LockedDir> scratch = LockedDir::Make();
    if (!scratch) return NoVerdictBecause("no private temporary directory could be made");
    Clamdscan clamdscan(*address, scratch->path());
    // A daemon that answers is used, with the same probes; a socket left behind by a daemon
    // that is gone leaves the scan to clamscan.
    if (clamdscan.WriteConfig() && clamdscan.Answers()) {
      return ScanWithClamd(clamdscan, scratch->path(), paths);
    }
  }
  return ScanWithClamscan(paths);
}

// What a SysOp reads when ClamAV gave no answer at all.
std::string NoAnswerReason(const NoAnswer& why) {
  switch (why.ending) {
    case Ending::kTimedOut:
      return why.tool + " ran past its time limit (KELVANE_TOOL_TIMEOUT) and was killed";
    case Ending::kSignalled:
      return why.tool + " was killed by signal " + std::to_string(why.signal);
    case Ending::kNotStarted:
      return why.tool + " could not be started (is ClamAV installed? scripts/install-deps.sh)";
    case Ending::kExited:
    case Ending::kStopped:
      break;
  }
  return why.tool + " could not do its work";
}

Verdict ScanPaths(const std::vector<std::string>& paths) {
  if (paths.empty()) return NoVerdictBecause("SCAN.EXE was given nothing to scan");
  for (const std::string& path : paths) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return NoVerdictBecause("the path to scan does not exist: " + path);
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

}  // namespace

std::string EicarTestFile() {
  // Kept in two halves so that this program is not itself taken for the test file.
  const std::string head = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR";
  const std::string tail = "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  return head + tail;
}

Verdict ScanForViruses(const std::vector<std::string>& paths) {
  try {
    return ScanPaths(paths);
  } catch (const NoAnswer& why) {
    // The stand-in still ends by SIGABRT; the report says why first.
    NoVerdictBecause(NoAnswerReason(why));
    throw;
  }
}

Verdict NoScanVerdict(const std::string& reason) {
  return NoVerdictBecause(reason);
}

}  // namespace kelvane::tools
