#include "tools/safe_extract.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/dos/path_text.h"
#include "tools/tool_report.h"

namespace kelvane::tools {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMinimumLimit = 256ull << 20;
constexpr std::uint64_t kLimitFactor = 64;

std::uint64_t TotalBytes(const std::vector<TreeFile>& files) {
  std::uint64_t total = 0;
  for (const TreeFile& file : files) total += file.size_bytes;
  return total;
}

// Besides letters and digits, the punctuation DOS allows in a name that no shell, command tail
// or path would read as anything but a name: the scanner takes exactly these (no quote).
constexpr std::string_view kDosPunctuation = "_-$!#%&()@^{}~";
constexpr std::size_t kBaseChars = 8;
constexpr std::size_t kExtensionChars = 3;
constexpr int kMostTries = 100000;

// A plain DOS name in its two parts, upper case; `base` may be empty when the stored name gave
// nothing usable.
struct DosName {
  std::string base;
  std::string extension;

  std::string Joined() const { return extension.empty() ? base : base + "." + extension; }
};

char DosChar(char c) {
  c = dos::path_text::UpperAscii(c);
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
  if (c != '\0' && kDosPunctuation.find(c) != std::string_view::npos) return c;
  return '_';
}

std::string DosChars(std::string_view text, std::size_t most) {
  std::string out;
  for (char c : text.substr(0, most)) out.push_back(DosChar(c));
  return out;
}

// DOS opens these names as devices, whatever the extension.
bool IsDeviceName(const std::string& base) {
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  for (std::string_view device : kDevices) {
    if (base == device) return true;
  }
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// The plain DOS name closest to a member's stored name: its last component (a backslash and a
// colon count as separators as much as a slash does), without leading dots and trailing dots
// or blanks, its last extension kept, every other character that a plain name may not hold
// turned into "_", cut to 8.3.
DosName PlainDosName(std::string_view stored) {
  if (std::size_t cut = stored.find_last_of("/\\:"); cut != std::string_view::npos) {
    stored.remove_prefix(cut + 1);
  }
  while (!stored.empty() && stored.front() == '.') stored.remove_prefix(1);
  while (!stored.empty() && (stored.back() == '.' || stored.back() == ' ')) stored.remove_suffix(1);
  DosName name;
  const std::size_t dot = stored.rfind('.');
  name.base = DosChars(stored.substr(0, dot), kBaseChars);
  if (dot != std::string_view::npos)
    name.extension = DosChars(stored.substr(dot + 1), kExtensionChars);
  if (IsDeviceName(name.base)) name.base = ("_" + name.base).substr(0, kBaseChars);
  return name;
}

// The `n`th other name for `name`: GAME~1.EXE, GAME~2.EXE, ...; FILE0001, FILE0002, ... for a
// name with no usable base.
std::string OtherName(const DosName& name, int n) {
  if (name.base.empty()) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", n);
    return DosName{"FILE" + std::string(digits).substr(0, kBaseChars - 4), name.extension}.Joined();
  }
  const std::string suffix = "~" + std::to_string(n);
  const std::size_t keep = std::min(name.base.size(), kBaseChars - suffix.size());
  return DosName{name.base.substr(0, keep) + suffix, name.extension}.Joined();
}

// Names are compared the way the DOS layer finds them: without regard to case.
std::string Folded(const std::string& name) {
  return dos::path_text::UpperAscii(name);
}

// The bits a placed member gets: the archive's own mean nothing here, and the scanner must be
// able to read it.
constexpr unsigned kPlacedMode = 0644;

// Places a staged member into the target under a plain DOS name that nothing there has yet;
// whatever already stands in the target is never replaced nor written through.
bool PlaceUnderNewName(const TreeFile& staged, const std::string& staging,
                       const fs::path& target_dir, std::set<std::string>& taken) {
  const fs::path from(staged.path);
  if (staged.mode != kPlacedMode) {
    std::error_code ec;
    fs::permissions(from, static_cast<fs::perms>(kPlacedMode), ec);
  }
  const DosName name = PlainDosName(from.filename().string());
  for (int n = name.base.empty() ? 1 : 0; n <= kMostTries; ++n) {
    const std::string candidate = n == 0 ? name.Joined() : OtherName(name, n);
    if (!taken.insert(Folded(candidate)).second) continue;
    switch (PlaceAsNew(staged.path, (target_dir / candidate).string())) {
      case Placed::kPlaced:
        // Which member became which file: what the archive held under its path, for whoever
        // must know whether the flat target keeps it as it was (a repack, a finding's member).
        Report(kReportMember, {staged.path.substr(staging.size() + 1), candidate,
                               std::to_string(staged.size_bytes)});
        return true;
      case Placed::kTaken:
        continue;
      case Placed::kFailed:
        return false;
    }
  }
  return false;
}

}  // namespace

ScopedTree::~ScopedTree() {
  if (!path_.empty()) RemoveTree(path_);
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

namespace {

const char* KindInWords(EntryKind kind) {
  switch (kind) {
    case EntryKind::kSymlink:
      return "a symbolic link";
    case EntryKind::kLinkedFile:
      return "a hard link";
    default:
      return "a device, FIFO or socket";
  }
}

}  // namespace

ExtractResult ExtractGuarded(const std::string& archive, const std::string& work_dir,
                             const std::string& target_dir, const StagedRun& make_run) {
  ExtractResult result;
  std::error_code ec;
  std::uintmax_t archive_bytes = fs::file_size(archive, ec);
  if (ec) return result;
  const std::uint64_t limit = ExtractLimit(archive_bytes);

  const std::string staging = work_dir + "/out";
  if (!fs::create_directory(staging, ec) || ec) {
    result.outcome = ExtractOutcome::kNoStaging;
    return result;
  }
  fs::permissions(staging, fs::perms::owner_all, ec);

  ToolRun run = make_run(staging);
  run.cwd = staging;
  run.capture = Capture::kKeep;
  run.max_file_bytes = limit + 1;
  // What a walk could not see only adds to what it counted.
  run.watcher = [&staging, limit] { return TotalBytes(RegularFilesIn(staging).files) > limit; };
  result.tool = RunTool(run);
  result.outcome = ExtractOutcome::kTooBig;
  if (result.tool.ending == Ending::kStopped) return result;
  // One walk gives both the size and the files to place. A tree that cannot be read in full
  // (deeper than a path can name, say) is a failure: a member left behind would be a member
  // that no scan sees.
  TreeFiles staged = RegularFilesIn(staging);
  if (TotalBytes(staged.files) > limit) return result;
  result.outcome = ExtractOutcome::kMoveFailed;
  if (!staged.whole) return result;
  // A link could reach a file outside the staging directory, which the scanner would then scan,
  // rewrite or wipe as a member; what else it restored is not what a caller will unpack.
  const OddEntries odd = OddEntriesIn(staging);
  if (!odd.whole) return result;
  if (!odd.entries.empty()) {
    const auto& [path, kind] = odd.entries.front();
    NoVerdict(std::string("the archive ") + fs::path(archive).filename().string() + " holds " +
              KindInWords(kind) + " (" + path.substr(staging.size() + 1) +
              "), which is not unpacked");
  }
  result.outcome = ExtractOutcome::kToolFailed;
  if (!result.tool.Ok()) return result;
  std::vector<TreeFile>& files = staged.files;

  std::set<std::string> taken;
  result.outcome = ExtractOutcome::kMoveFailed;
  for (fs::directory_iterator it(target_dir, ec), end; !ec && it != end; it.increment(ec)) {
    taken.insert(Folded(it->path().filename().string()));
  }
  if (ec) return result;
  // In path order, so that which of two same-named members keeps the plain name is stable.
  std::sort(files.begin(), files.end(),
            [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
  for (const TreeFile& file : files) {
    if (!PlaceUnderNewName(file, staging, fs::path(target_dir), taken)) return result;
  }
  result.outcome = ExtractOutcome::kOk;
  return result;
}

}  // namespace kelvane::tools
