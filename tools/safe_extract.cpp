#include "tools/safe_extract.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace kelvane::tools {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMinimumLimit = 256ull << 20;
constexpr std::uint64_t kLimitFactor = 64;

std::uint64_t BytesBelow(const std::string& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    if (it->symlink_status(size_ec).type() == fs::file_type::regular) {
      std::uintmax_t size = it->file_size(size_ec);
      if (!size_ec) total += size;
    }
  }
  return total;
}

std::string TempRoot() {
  std::error_code ec;
  fs::path root = fs::temp_directory_path(ec);
  return ec ? std::string("/tmp") : root.string();
}

// Moves a staged file into the target; across file systems it is copied. Whatever stands in
// the target under that name (a link included) is replaced, never written through.
bool MoveInto(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::file_status existing = fs::symlink_status(to, ec);
  if (fs::is_directory(existing)) return false;
  fs::rename(from, to, ec);
  if (!ec) return true;
  fs::remove(to, ec);
  ec.clear();
  fs::copy_file(from, to, fs::copy_options::none, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(to, ignored);
    return false;
  }
  fs::remove(from, ec);
  return true;
}

}  // namespace

ScopedTree::~ScopedTree() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::uint64_t ExtractLimit(std::uint64_t archive_bytes) {
  if (const char* text = std::getenv("KELVANE_EXTRACT_LIMIT"); text != nullptr && *text) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    std::uint64_t scale = 1;
    if (end != text) {
      switch (*end) {
        case 'k':
        case 'K':
          scale = 1ull << 10;
          ++end;
          break;
        case 'm':
        case 'M':
          scale = 1ull << 20;
          ++end;
          break;
        case 'g':
        case 'G':
          scale = 1ull << 30;
          ++end;
          break;
        default:
          break;
      }
      if (*end == '\0' && value > 0) return value * scale;
    }
  }
  std::uint64_t limit = archive_bytes * kLimitFactor;
  return limit < kMinimumLimit ? kMinimumLimit : limit;
}

std::vector<std::string> RegularFilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::regular) {
      files.push_back(it->path().string());
    }
  }
  return files;
}

ExtractOutcome ExtractGuarded(const std::string& archive, const std::string& target_dir,
                              const StagedRun& make_run) {
  std::error_code ec;
  std::uintmax_t archive_bytes = fs::file_size(archive, ec);
  if (ec) return ExtractOutcome::kToolFailed;
  const std::uint64_t limit = ExtractLimit(archive_bytes);

  std::optional<std::string> staging_dir = MakePrivateDir(TempRoot(), "kelvane-unpack-");
  if (!staging_dir) return ExtractOutcome::kNoStaging;
  ScopedTree staging(*staging_dir);

  ToolRun run = make_run(staging.path());
  run.max_file_bytes = limit + 1;
  run.watcher = [&staging, limit] { return BytesBelow(staging.path()) > limit; };
  ToolResult result = RunTool(run);
  if (result.ending == Ending::kStopped) return ExtractOutcome::kTooBig;
  if (BytesBelow(staging.path()) > limit) return ExtractOutcome::kTooBig;
  if (!result.Ok()) return ExtractOutcome::kToolFailed;

  for (const std::string& file : RegularFilesBelow(staging.path())) {
    fs::path from(file);
    if (!MoveInto(from, fs::path(target_dir) / from.filename())) return ExtractOutcome::kMoveFailed;
  }
  return ExtractOutcome::kOk;
}

}  // namespace kelvane::tools
