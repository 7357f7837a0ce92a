#include "tools/archivers.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "tools/process.h"
#include "tools/safe_extract.h"

namespace kelvane::tools {
namespace fs = std::filesystem;

namespace {

ToolRun MakeRun(std::vector<std::string> argv, std::string cwd = "") {
  ToolRun run;
  run.argv = std::move(argv);
  run.cwd = std::move(cwd);
  return run;
}

bool Runs(std::vector<std::string> argv) {
  return RunTool(MakeRun(std::move(argv))).Ok();
}

// A tester's answer: true for sound, false for damaged. The statuses in `no_answer` are the
// tool's own way of saying that it could not do the work, which says nothing about the
// archive: they give no answer, as a crash would.
bool TestsSound(std::vector<std::string> argv, std::initializer_list<int> no_answer) {
  const std::string tool = argv.front();
  const ToolResult result = RunTool(MakeRun(std::move(argv)));
  for (int code : no_answer) {
    if (result.ending == Ending::kExited && result.exit_code == code) {
      throw NoAnswer{Ending::kExited, 0, tool, code};
    }
  }
  return result.Ok();
}

// unzip: out of memory 4 to 8, bad options 10, disk full 50, interrupted by a signal it catches
// 80; its format errors (1, 2, 3, 51, ...) are damage, and so is 9, which it gives for a file
// (known to exist here) in which it finds no ZIP end record.
constexpr std::initializer_list<int> kUnzipNoAnswer = {4, 5, 6, 7, 8, 10, 50, 80};
// arj: disk full 5, cannot open 6, bad parameters 7, out of memory 8 and 10, user break 11;
// its fatal, CRC and "not an ARJ archive" errors (2, 3, 9) are damage.
constexpr std::initializer_list<int> kArjNoAnswer = {5, 6, 7, 8, 10, 11};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::optional<std::string> ReadFile(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, n);
  if (std::ferror(file.get())) return std::nullopt;
  return bytes;
}

bool SameContents(const std::string& a, const std::string& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  if (fs::file_size(a, ec_a) != fs::file_size(b, ec_b) || ec_a || ec_b) return false;
  File fa(std::fopen(a.c_str(), "rb"));
  File fb(std::fopen(b.c_str(), "rb"));
  if (!fa || !fb) return false;
  char buffer_a[65536];
  char buffer_b[65536];
  for (;;) {
    std::size_t na = std::fread(buffer_a, 1, sizeof buffer_a, fa.get());
    std::size_t nb = std::fread(buffer_b, 1, sizeof buffer_b, fb.get());
    if (na != nb || std::memcmp(buffer_a, buffer_b, na) != 0) return false;
    if (na == 0) return !std::ferror(fa.get()) && !std::ferror(fb.get());
  }
}

std::string Folded(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// An ARC or PAK archive: its header chain, then nomarch. Debian's arc 5.21 fails valid
// squeezed and crunched members, even those it has just made, and passes a damaged size or
// CRC field, so it is not used. unar fails valid squeezed members too and serves only PAK's
// crushed and distilled methods, which nomarch does not know.
enum class ArcFlavour { kArc, kPak };

int ArcMaxMethod(const std::string& archive) {
  std::optional<std::string> bytes = ReadFile(archive);
  int max_method = 0;
  if (!bytes || !ArcHeadersOk(*bytes, max_method)) return -1;
  return max_method;
}

constexpr int kLastArcMethod = 9;

bool TestArc(const std::string& archive, ArcFlavour flavour) {
  int max_method = ArcMaxMethod(archive);
  if (max_method < 0) return false;
  if (max_method > kLastArcMethod) {
    return flavour == ArcFlavour::kPak && Runs({"lsar", "-t", archive});
  }
  return Runs({"nomarch", "-t", archive});
}

bool ExtractArc(const std::string& archive, const std::string& target, ArcFlavour flavour) {
  if (!TestArc(archive, flavour)) return false;
  const bool needs_unar = ArcMaxMethod(archive) > kLastArcMethod;
  return ExtractGuarded(archive, target, [&](const std::string& staging) {
           if (needs_unar) return MakeRun({"unar", "-q", "-r", "-D", "-o", staging, archive});
           // -U keeps the names as stored (DOS upper case).
           return MakeRun({"nomarch", "-U", archive}, staging);
         }) == ExtractOutcome::kOk;
}

const char* PackedName(Format format) {
  switch (format) {
    case Format::kZip:
      return "NEW.ZIP";
    case Format::kLzh:
      return "NEW.LZH";
    case Format::kArj:
      return "NEW.ARJ";
    default:
      return nullptr;
  }
}

// True when every file of `files` is in the archive with the same bytes (names compared
// without regard to case: lhasa gives DOS-made names in lower case).
bool HoldsAll(Format format, const std::string& archive, const std::vector<std::string>& files,
              const std::string& scratch) {
  const std::string check = scratch + "/check";
  std::error_code ec;
  if (!fs::create_directory(check, ec)) return false;
  if (!ExtractArchive(format, archive, check)) return false;
  const TreeFiles found = RegularFilesIn(check);
  if (!found.whole) return false;
  std::map<std::string, std::string> unpacked;
  for (const TreeFile& file : found.files) {
    unpacked[Folded(fs::path(file.path).filename().string())] = file.path;
  }
  for (const std::string& file : files) {
    auto found = unpacked.find(Folded(fs::path(file).filename().string()));
    if (found == unpacked.end() || !SameContents(file, found->second)) return false;
  }
  return true;
}

}  // namespace

bool ArcHeadersOk(const std::string& bytes, int& max_method) {
  constexpr std::size_t kNameBytes = 13;
  constexpr std::size_t kOldHeader = 2 + kNameBytes + 4 + 2 + 2 + 2;  // method 1: no length
  constexpr std::size_t kHeader = kOldHeader + 4;
  constexpr int kLastMethod = 11;  // PAK's distilled
  max_method = 0;
  std::size_t at = 0;
  for (;;) {
    if (at + 2 > bytes.size() || bytes[at] != 0x1A) return false;
    const int method = static_cast<unsigned char>(bytes[at + 1]);
    if (method == 0) return true;
    if (method > kLastMethod) return false;
    const std::size_t header = method == 1 ? kOldHeader : kHeader;
    if (at + header > bytes.size()) return false;
    const std::string field = bytes.substr(at + 2, kNameBytes);
    const std::size_t name_end = field.find('\0');
    if (name_end == std::string::npos || name_end == 0) return false;
    const std::uint64_t packed = Le32(bytes, at + 2 + kNameBytes);
    if (packed > bytes.size() - at - header) return false;
    if (method > max_method) max_method = method;
    at += header + packed;
  }
}

bool TestArchive(Format format, const std::string& archive) {
  switch (format) {
    case Format::kZip:
      return TestsSound({"unzip", "-tq", archive}, kUnzipNoAnswer);
    case Format::kLzh:
      // lhasa passes garbage, empty files and broken headers; lsar does not.
      return Runs({"lhasa", "t", archive}) && Runs({"lsar", "-t", archive});
    case Format::kArc:
      return TestArc(archive, ArcFlavour::kArc);
    case Format::kPak:
      return TestArc(archive, ArcFlavour::kPak);
    case Format::kZoo:
      return Runs({"lsar", "-t", archive});
    case Format::kArj:
      return TestsSound({"arj", "t", "-y", archive}, kArjNoAnswer);
  }
  return false;
}

bool ExtractArchive(Format format, const std::string& archive, const std::string& target_dir) {
  StagedRun make_run;
  switch (format) {
    case Format::kZip:
      make_run = [&](const std::string& staging) {
        // Paths kept in staging, so that a/GAME.EXE and b/GAME.EXE both arrive; without -o a
        // member stored twice under one path fails (the prompt reads end of input).
        return MakeRun({"unzip", "-qq", archive, "-d", staging});
      };
      break;
    case Format::kLzh:
      // lhasa unpacks garbage "successfully": only a sound archive is unpacked.
      if (!Runs({"lsar", "-t", archive})) return false;
      make_run = [&](const std::string& staging) {
        return MakeRun({"lhasa", "xfqw=" + staging, archive});
      };
      break;
    case Format::kArc:
      return ExtractArc(archive, target_dir, ArcFlavour::kArc);
    case Format::kPak:
      return ExtractArc(archive, target_dir, ArcFlavour::kPak);
    case Format::kZoo:
      make_run = [&](const std::string& staging) {
        return MakeRun({"unar", "-q", "-r", "-D", "-o", staging, archive});
      };
      break;
    case Format::kArj:
      // arj takes a target directory only with its trailing slash; x keeps the paths, so that
      // members of one name in different directories do not overwrite each other.
      make_run = [&](const std::string& staging) {
        return MakeRun({"arj", "x", "-y", archive, staging + "/"});
      };
      break;
  }
  return ExtractGuarded(archive, target_dir, make_run) == ExtractOutcome::kOk;
}

bool PackArchive(Format format, const std::string& archive, const std::vector<std::string>& files) {
  const char* packed_name = PackedName(format);
  if (packed_name == nullptr || files.empty()) return false;
  std::optional<std::string> scratch_dir =
      MakePrivateDir(fs::path(archive).parent_path().string(), ".kelvane-pack-");
  if (!scratch_dir) return false;
  ScopedTree scratch(*scratch_dir);
  const std::string packed = scratch.path() + "/" + packed_name;

  ToolRun run;
  switch (format) {
    case Format::kZip:
      // -nw: a member name holding "*" or "?" is a name, not a pattern.
      run.argv = {"zip", "-q", "-j", "-D", "-MM", "-nw", packed};
      run.argv.insert(run.argv.end(), files.begin(), files.end());
      break;
    case Format::kArj:
      run.argv = {"arj", "a", "-e", "-y", packed};
      run.argv.insert(run.argv.end(), files.begin(), files.end());
      break;
    case Format::kLzh:
      // jlha keeps the path it is given, so it runs in the files' directory with bare names.
      run.argv = {"jlha", "a", packed};
      for (const std::string& file : files) {
        run.argv.push_back(fs::path(file).filename().string());
      }
      run.cwd = fs::path(files.front()).parent_path().string();
      break;
    default:
      return false;
  }
  // jlha returns 0 whatever happened, so every result is checked before it is trusted.
  if (!RunTool(run).Ok()) return false;
  if (!TestArchive(format, packed) || !HoldsAll(format, packed, files, scratch.path())) {
    return false;
  }
  std::error_code ec;
  fs::rename(packed, archive, ec);
  return !ec;
}

bool CommentArj(const std::string& archive, const std::string& comment_file) {
  return Runs({"arj", "c", archive, "-z" + comment_file, "-y"});
}

}  // namespace kelvane::tools
