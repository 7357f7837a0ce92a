#include "tools/virus_scan.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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

// clamd gives no count of its signatures, so a daemon is trusted only after it has found the
// EICAR test file: a daemon with an empty database would call everything clean.
Verdict ScanWithClamd(const std::string& socket, const std::vector<std::string>& paths) {
  std::error_code ec;
  if (fs::symlink_status(socket, ec).type() != fs::file_type::socket) return Verdict::kFailed;
  std::optional<std::string> scratch_dir =
      MakePrivateDir(fs::temp_directory_path(ec).string(), "kelvane-clamd-");
  if (!scratch_dir) return Verdict::kFailed;
  ScopedTree scratch(*scratch_dir);
  const std::string config = scratch.path() + "/clamd.conf";
  const std::string canary = scratch.path() + "/canary.com";
  if (!WriteFile(config, "LocalSocket " + socket + "\n") || !WriteFile(canary, EicarTestFile())) {
    return Verdict::kFailed;
  }
  auto clamdscan = [&config](const std::vector<std::string>& targets) {
    ToolRun run;
    // --fdpass: the daemon reads through our descriptors, whatever user it runs as.
    run.argv = {"clamdscan", "--config-file=" + config, "--fdpass", "--no-summary", "--"};
    run.argv.insert(run.argv.end(), targets.begin(), targets.end());
    return FromExitCode(RunTool(run));
  };
  if (clamdscan({canary}) != Verdict::kInfected) return Verdict::kFailed;
  return clamdscan(paths);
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
  if (const char* socket = std::getenv("KELVANE_CLAMD_SOCKET"); socket != nullptr && *socket) {
    return ScanWithClamd(socket, paths);
  }
  return ScanWithClamscan(paths);
}

}  // namespace kelvane::tools
