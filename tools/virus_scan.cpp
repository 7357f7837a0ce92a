#include "tools/virus_scan.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "tools/clamav_findings.h"
#include "tools/clamd_pool.h"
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

// How long one of several daemons may take over its probes, or a PING, before the next one is
// asked: a daemon that takes the connection and never answers would otherwise keep every scan
// waiting until the tool's time limit. The probes take milliseconds; most of the tool's time is
// left for the scan itself.
std::chrono::milliseconds AnswerLimit() {
  return std::min<std::chrono::milliseconds>(std::chrono::seconds(20), ToolTimeout() / 4);
}

// Whether a daemon's short exchanges (PING, the probes) wait for it as long as the tool may run,
// or only AnswerLimit(), because another daemon can be asked instead.
enum class Patience { kToolLimit, kAnswerLimit };

// Runs clamdscan against `address` with a clamd.conf of its own in `scratch_dir`.
class Clamdscan {
 public:
  Clamdscan(const ClamdAddress& address, const std::string& scratch_dir,
            Patience patience = Patience::kToolLimit)
      : address_(address), config_(scratch_dir + "/clamd.conf"), patience_(patience) {}

  bool WriteConfig() const { return WriteFile(config_, ClamdscanConfig(address_)); }

  // True when the daemon answers PING once. Without clamdscan on this machine there is no
  // daemon to use.
  bool Answers() const {
    ToolRun run;
    run.argv = {"clamdscan", "--config-file=" + config_, "--ping", "1"};
    Limit(run);
    try {
      return RunTool(run).Ok();
    } catch (const NoAnswer& no_answer) {
      if (no_answer.ending == Ending::kNotStarted) return false;
      throw;
    }
  }

  // The probes are a short exchange; the upload's scan has the tool's whole time.
  ToolResult Probe(const std::vector<std::string>& probes) const {
    return Run(probes, Exchange::kShort);
  }
  ToolResult Scan(const std::vector<std::string>& targets) const {
    return Run(targets, Exchange::kScan);
  }

  /// "the daemon at unix:/run/clamav/clamd.ctl", for the reasons a SysOp reads.
  std::string Daemon() const { return "the daemon at " + address_.Where(); }
  /// "clamd unix:/path" or "clamd tcp:host:port", for the report's SCANNER line.
  std::string Scanner() const { return "clamd " + address_.Where(); }

 private:
  enum class Exchange { kShort, kScan };

  ToolResult Run(const std::vector<std::string>& targets, Exchange exchange) const {
    ToolRun run;
    run.argv = {"clamdscan", "--config-file=" + config_, "--no-summary"};
    // A daemon on this machine reads through our descriptors, whatever user it runs as; one
    // on another machine cannot see our files and is sent their bytes.
    run.argv.push_back(address_.kind == ClamdAddress::Kind::kTcp ? "--stream" : "--fdpass");
    run.argv.push_back("--");
    run.argv.insert(run.argv.end(), targets.begin(), targets.end());
    run.capture = Capture::kKeep;
    if (exchange == Exchange::kShort) Limit(run);
    return RunTool(run);
  }

  void Limit(ToolRun& run) const {
    if (patience_ != Patience::kAnswerLimit) return;
    const auto deadline = std::chrono::steady_clock::now() + AnswerLimit();
    run.watcher = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
  }

  ClamdAddress address_;
  std::string config_;
  Patience patience_;
};

bool FoundIn(const std::vector<Finding>& findings, const std::string& path) {
  for (const Finding& finding : findings) {
    if (finding.path == path) return true;
  }
  return false;
}

// A daemon's limits and alerts are in its own clamd.conf, which no request can change, and it
// reports no signature count. So each scan comes with three small files made here: the EICAR
// test file (its database must detect it: an empty one would call everything clean), EICAR
// under more levels of gzip than ClamAV's recursion limit allows, and EICAR in an encrypted
// ZIP. The last two must come back found, or as skipped: a daemon that calls them clean passes
// over what it cannot read.
struct ProbeFiles {
  std::string canary;
  std::string deep;
  std::string locked;

  std::vector<std::string> Paths() const { return {canary, deep, locked}; }
};

std::optional<ProbeFiles> WriteProbes(const std::string& dir) {
  ProbeFiles probes{dir + "/canary.com", dir + "/deep.gz", dir + "/locked.zip"};
  if (!WriteFile(probes.canary, EicarTestFile()) || !WriteFile(probes.deep, DeepGzipProbe()) ||
      !WriteFile(probes.locked, EncryptedZipProbe())) {
    return std::nullopt;
  }
  return probes;
}

// Why the daemon failed its probes, from the clamdscan run that scanned them; nullopt when it
// passed them.
std::optional<std::string> ProbeFailure(const Clamdscan& clamdscan, const ProbeFiles& probes,
                                        const ToolResult& result) {
  if (result.ending == Ending::kStopped) {
    return clamdscan.Daemon() + " does not answer within " + std::to_string(AnswerLimit().count()) +
           " ms";
  }
  const Findings findings = ReadFindings(result.output);
  if (result.ending == Ending::kExited && result.exit_code == 2 && findings.signatures.empty()) {
    return clamdscan.Daemon() + " does not answer" + FirstErrorLine(result.output);
  }
  if (!FoundIn(findings.signatures, probes.canary)) {
    return clamdscan.Daemon() +
           " failed the EICAR probe: its database does not detect the EICAR test file (update "
           "the daemon's database with freshclam, or copy the .cvd files from a machine that "
           "has them, then reload it)";
  }
  std::string missing;
  if (!FoundIn(findings.signatures, probes.deep) && !FoundIn(findings.skipped, probes.deep)) {
    missing = "`AlertExceedsMax yes`";
  }
  if (!FoundIn(findings.signatures, probes.locked) && !FoundIn(findings.skipped, probes.locked)) {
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

// The probes in a clamdscan call of their own, before the scan: what several daemons need, so
// that one that does not answer them is passed over within AnswerLimit().
std::optional<std::string> FailedProbe(const Clamdscan& clamdscan, const std::string& dir) {
  const std::optional<ProbeFiles> probes = WriteProbes(dir);
  if (!probes) return "the probe files for the daemon could not be written in " + dir;
  return ProbeFailure(clamdscan, *probes, clamdscan.Probe(probes->Paths()));
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

ToolResult WithoutProbes(const ToolResult& result, const std::vector<std::string>& probes,
                         const std::vector<std::string>& targets) {
  ToolResult part = result;
  part.output.clear();
  bool found = false;
  bool other = false;
  std::vector<bool> named(targets.size(), false);
  std::size_t at = 0;
  while (at < result.output.size()) {
    std::size_t end = result.output.find('\n', at);
    if (end == std::string::npos) end = result.output.size();
    const std::string_view line = std::string_view(result.output).substr(at, end - at);
    at = end + 1;
    const auto about = [&line](const std::string& path) {
      return StartsWith(line, path) && line.size() > path.size() &&
             (line[path.size()] == ':' || line[path.size()] == '/');
    };
    if (std::any_of(probes.begin(), probes.end(),
                    [&](const std::string& probe) { return StartsWith(line, probe + ": "); })) {
      continue;
    }
    part.output.append(line).append("\n");
    for (std::size_t t = 0; t < targets.size(); ++t) named[t] = named[t] || about(targets[t]);
    if (EndsWith(line, " FOUND")) {
      found = true;
    } else if (!EndsWith(line, ": OK") || std::none_of(targets.begin(), targets.end(), about)) {
      // An error or a warning, which the probes' "found" would have hidden from the status.
      other = true;
    }
  }
  // A target no line speaks of was not seen to be scanned, and clamdscan's own error status
  // stays an error: neither may come out clean.
  const bool unseen = std::find(named.begin(), named.end(), false) != named.end();
  part.exit_code = found ? 1 : (other || unseen || result.exit_code == 2) ? 2 : 0;
  return part;
}

namespace {

// One daemon: the probes and the paths go to it in one clamdscan call, the probes first, and
// the paths are judged only when the daemon passed the probes in that same call. The status of
// the call is clamdscan's for everything it scanned (a probe found makes it 1, hiding an error
// about a path), so the paths are judged on their own lines alone.
Verdict ScanWithClamd(const Clamdscan& clamdscan, const std::string& scratch_dir,
                      const std::vector<std::string>& paths) {
  Report(kReportScanner, {clamdscan.Scanner()});
  const std::optional<ProbeFiles> probes = WriteProbes(scratch_dir);
  if (!probes) {
    return NoVerdictBecause("the probe files for the daemon could not be written in " +
                            scratch_dir);
  }
  std::vector<std::string> targets = probes->Paths();
  targets.insert(targets.end(), paths.begin(), paths.end());
  const ToolResult result = clamdscan.Scan(targets);
  if (const std::optional<std::string> failed = ProbeFailure(clamdscan, *probes, result)) {
    return NoVerdictBecause(*failed);
  }
  if (result.ending != Ending::kExited) return NoVerdictBecause("clamdscan was stopped");
  return JudgeScan("clamdscan", WithoutProbes(result, probes->Paths(), paths));
}

// The one daemon the SysOp named in KELVANE_CLAMD_SOCKET: it must answer and pass the probes,
// or the scan gives no verdict.
Verdict ScanWithNamedClamd(const ClamdAddress& address, const std::vector<std::string>& paths) {
  if (address.kind == ClamdAddress::Kind::kUnixSocket && !IsSocket(address.socket)) {
    return NoVerdictBecause("the daemon at unix:" + address.socket +
                            " does not answer (no socket there; is clamd running?)");
  }
  const std::optional<LockedDir> scratch = LockedDir::Make();
  if (!scratch) return NoVerdictBecause("no private temporary directory could be made");
  Clamdscan clamdscan(address, scratch->path());
  if (!clamdscan.WriteConfig()) {
    return NoVerdictBecause("clamdscan's configuration could not be written in " + scratch->path());
  }
  return ScanWithClamd(clamdscan, scratch->path(), paths);
}

std::int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Several daemons: the scan goes to the first one, in DaemonOrder, that answers and passes
// its probes; the others are asked in turn. A daemon that fails is remembered in the state file
// and passed over by the next scans for a while. A daemon that stops answering in the middle of
// the scan gave no verdict of its own (its clamdscan ends in an error): the next one scans
// everything again. Nothing but a daemon that passed its probes and finished the scan decides.
Verdict ScanWithClamdPool(const std::vector<ClamdAddress>& daemons,
                          const std::vector<std::string>& paths) {
  const std::optional<LockedDir> scratch = LockedDir::Make();
  if (!scratch) return NoVerdictBecause("no private temporary directory could be made");
  const std::string state_path = DaemonStatePath();
  std::vector<DaemonFailure> saved = ReadDaemonState(state_path);
  std::vector<DaemonFailure> failures = saved;
  const auto save = [&] {
    if (failures != saved && WriteDaemonState(state_path, failures)) saved = failures;
  };
  std::vector<std::string> reasons;
  const auto pass_over = [&](const ClamdAddress& address, const std::string& reason) {
    std::fprintf(stderr, "SCAN: passed over: %s\n", reason.c_str());
    reasons.push_back(reason);
    failures =
        RecordOutcome(std::move(failures), address.Where(), DaemonOutcome::kFailed, NowSeconds());
  };
  for (const std::size_t index : DaemonOrder(daemons, paths, saved, NowSeconds())) {
    const ClamdAddress& address = daemons[index];
    if (address.kind == ClamdAddress::Kind::kUnixSocket && !IsSocket(address.socket)) {
      pass_over(address, "the daemon at unix:" + address.socket +
                             " does not answer (no socket there; is clamd running?)");
      continue;
    }
    // Each daemon's clamd.conf and probes in a directory of their own.
    const std::string dir = scratch->path() + "/" + std::to_string(index);
    std::error_code ec;
    fs::create_directory(dir, ec);
    const Clamdscan clamdscan(address, dir, Patience::kAnswerLimit);
    if (ec || !clamdscan.WriteConfig()) {
      return NoVerdictBecause("clamdscan's configuration could not be written in " + dir);
    }
    if (const std::optional<std::string> failed = FailedProbe(clamdscan, dir)) {
      pass_over(address, *failed);
      continue;
    }
    failures =
        RecordOutcome(std::move(failures), address.Where(), DaemonOutcome::kAnswered, NowSeconds());
    save();
    const ToolResult result = clamdscan.Scan(paths);
    if (result.ending != Ending::kExited) return NoVerdictBecause("clamdscan was stopped");
    const Findings findings = ReadFindings(result.output);
    if (findings.signatures.empty() && VerdictOf(result.exit_code, findings) == Verdict::kFailed &&
        !clamdscan.Answers()) {
      pass_over(address, clamdscan.Daemon() + " stopped answering during the scan" +
                             FirstErrorLine(result.output));
      continue;
    }
    save();
    Report(kReportScanner, {clamdscan.Scanner()});
    return JudgeScan("clamdscan", result);
  }
  save();
  NoVerdictBecause("none of the " + std::to_string(daemons.size()) +
                   " daemons that KELVANE_CLAMD_SOCKET names answered and passed its probes");
  for (const std::string& reason : reasons) NoVerdictBecause(reason);
  return Verdict::kFailed;
}

// KELVANE_CLAMD_SOCKET: one daemon, or several separated by commas.
Verdict ScanWithConfiguredClamd(std::string_view setting, const std::vector<std::string>& paths) {
  const std::optional<std::vector<ClamdAddress>> daemons = ParseClamdList(setting);
  if (!daemons) {
    return NoVerdictBecause(
        "KELVANE_CLAMD_SOCKET names no daemon: give the path of its unix socket or "
        "tcp:HOST:PORT, several separated by commas");
  }
  if (daemons->size() == 1) return ScanWithNamedClamd(daemons->front(), paths);
  return ScanWithClamdPool(*daemons, paths);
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
