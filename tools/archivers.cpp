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

#include "platform/dos/path_text.h"
#include "tools/process.h"
#include "tools/safe_extract.h"
#include "tools/stdio_file.h"
#include "tools/tool_report.h"
#include "tools/tool_status.h"
#include "tools/zip_structure.h"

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

std::string NameOf(const std::string& path) {
  return fs::path(path).filename().string();
}

// The name under which a tool is handed an archive: the tools pick a format or append an
// extension by the name (arj makes GAME into GAME.ARJ), and the upload's name says nothing.
const char* ViewName(Format format) {
  switch (format) {
    case Format::kZip:
      return "ARCHIVE.ZIP";
    case Format::kLzh:
      return "ARCHIVE.LZH";
    case Format::kArc:
      return "ARCHIVE.ARC";
    case Format::kPak:
      return "ARCHIVE.PAK";
    case Format::kZoo:
      return "ARCHIVE.ZOO";
    case Format::kArj:
      return "ARCHIVE.ARJ";
  }
  return "ARCHIVE";
}

// The archive as the tools see it, in a private locked directory of ours: a link to the upload
// under a name of its kind, or, when the archive begins after a prefix (a self-extractor's
// stub) that a tool cannot skip, a copy from the archive's start.
class ArchiveView {
 public:
  ArchiveView(Format format, const std::string& archive, std::uint64_t skip_bytes = 0)
      : upload_(archive) {
    std::optional<LockedDir> made = LockedDir::Make();
    if (!made) NoVerdict("no private directory can be made in " + TempRoot());
    dir_.emplace(std::move(*made));
    path_ = dir_->path() + "/" + ViewName(format);
    const bool ready = skip_bytes == 0 ? MakeSymlink(archive, path_) : CopyFrom(skip_bytes);
    if (!ready) NoVerdict("the archive cannot be handed to its tool from " + dir_->path());
  }
  const std::string& path() const { return path_; }
  const std::string& work_dir() const { return dir_->path(); }
  const std::string& upload() const { return upload_; }
  std::string upload_name() const { return NameOf(upload_); }

 private:
  bool CopyFrom(std::uint64_t skip_bytes);

  std::string upload_;
  std::optional<LockedDir> dir_;
  std::string path_;
};

// A tester's or unpacker's answer through its status allow-list: true for sound, false for
// damaged (reported); no verdict for anything else.
bool SoundByStatus(Tester tester, const ToolResult& result, const ArchiveView& view,
                   const std::string& tool) {
  if (result.ending == Ending::kStopped) return false;
  switch (MeaningOfStatus(tester, result.exit_code, result.output)) {
    case StatusMeaning::kSound:
      return true;
    case StatusMeaning::kDamaged:
      Report(kReportDamaged, {tool + " found " + view.upload_name() + " damaged (status " +
                              std::to_string(result.exit_code) + ")"});
      return false;
    case StatusMeaning::kNoVerdict:
      break;
  }
  if (tester == Tester::kUnzip && result.exit_code == 81) {
    NoVerdict("unzip: unsupported compression method in a member of " + view.upload_name());
  }
  if (tester == Tester::kUnzip && result.exit_code == 82) {
    NoVerdict("the content is encrypted (" + view.upload_name() + ")");
  }
  NoVerdict(tool + " ended with status " + std::to_string(result.exit_code) + " on " +
            view.upload_name() + ", which does not say that it is damaged");
}

bool TestedSound(Tester tester, std::vector<std::string> argv, const ArchiveView& view) {
  const std::string tool = argv.front();
  ToolRun run = MakeRun(std::move(argv), view.work_dir());
  run.capture = Capture::kKeep;
  return SoundByStatus(tester, RunTool(run), view, tool);
}

// A password that matches nothing, so that no tool ever asks for one.
constexpr char kNoPassword[] = "";
constexpr char kSevenZipNoPassword[] = "-pkelvane-no-password";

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

std::string Folded(const std::string& name) {
  return dos::path_text::UpperAscii(name);
}

std::size_t Le16(std::string_view bytes, std::size_t at) {
  return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
}

std::uint32_t Le32(std::string_view bytes, std::size_t at) {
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

// XMODEM pads a file to its 128-byte blocks with ^Z (or NUL): such a tail is no hidden member.
constexpr std::size_t kMostPadding = 127;

bool IsPadding(std::string_view tail) {
  return tail.size() <= kMostPadding &&
         tail.find_first_not_of(std::string_view("\x1A\0", 2)) == std::string_view::npos;
}

// The highest method of a sound header chain; -1 (damaged, reported) for a broken chain.
int ArcMaxMethod(const ArchiveView& view) {
  std::optional<std::string> bytes = ReadFile(view.upload());
  int max_method = 0;
  std::size_t chain_end = 0;
  if (!bytes || !ArcHeadersOk(*bytes, max_method, chain_end)) {
    Report(kReportDamaged, {"the ARC header chain of " + view.upload_name() + " is broken"});
    return -1;
  }
  // A reader that looks past the end marker for more members would find what nomarch never
  // shows.
  if (!IsPadding(std::string_view(*bytes).substr(chain_end))) {
    NoVerdict("the archive " + view.upload_name() + " holds data after its end marker");
  }
  return max_method;
}

constexpr int kLastArcMethod = 9;

bool TestArc(const ArchiveView& view, ArcFlavour flavour) {
  int max_method = ArcMaxMethod(view);
  if (max_method < 0) return false;
  if (max_method > kLastArcMethod) {
    if (flavour != ArcFlavour::kPak) {
      Report(kReportDamaged, {view.upload_name() + " holds PAK methods, not ARC's"});
      return false;
    }
    return TestedSound(Tester::kLsar, {"lsar", "-t", view.path()}, view);
  }
  return TestedSound(Tester::kNomarch, {"nomarch", "-t", view.path()}, view);
}

// Where an archive of `format` begins in `bytes` (its first bytes at most): 0 without a prefix.
std::optional<std::size_t> LzhStart(std::string_view bytes) {
  // Every header level has its method ("-lh5-", "-lz4-", ...) at offset 2.
  for (std::size_t at = 0; at + 7 <= bytes.size(); ++at) {
    if (bytes[at + 2] == '-' && bytes[at + 3] == 'l' &&
        (bytes[at + 4] == 'h' || bytes[at + 4] == 'z') && bytes[at + 6] == '-' && bytes[at] != 0) {
      return at;
    }
  }
  return std::nullopt;
}

std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// ARJ: the archive's start (after a self-extractor's stub) and whether any header is garbled
// (password-encrypted). arj skips a garbled member with status 1 and asks for no password, but
// what a member holds can then not be seen.
struct ArjFacts {
  bool walked = false;  // every header read up to the end marker
  bool garbled = false;
};

constexpr unsigned kArjGarbled = 0x01;
constexpr std::size_t kArjMostHeader = 2600;

ArjFacts ReadArjHeaders(std::string_view bytes) {
  ArjFacts facts;
  // The first header with a good CRC is the main header: a stub may hold the signature too.
  std::size_t at = 0;
  for (;; ++at) {
    at = bytes.find("\x60\xEA", at);
    if (at == std::string_view::npos || at + 4 > bytes.size()) return facts;
    const std::size_t size = Le16(bytes, at + 2);
    if (size == 0 || size > kArjMostHeader || at + 4 + size + 4 > bytes.size()) continue;
    if (Crc32(bytes.substr(at + 4, size)) == Le32(bytes, at + 4 + size)) break;
  }
  bool main_header = true;
  for (;;) {
    if (at + 4 > bytes.size() || bytes[at] != '\x60' || bytes[at + 1] != '\xEA') return facts;
    const std::size_t size = Le16(bytes, at + 2);
    if (size == 0) {
      facts.walked = true;
      return facts;
    }
    if (size > kArjMostHeader || at + 4 + size + 4 > bytes.size() || size < 16) return facts;
    const std::string_view header = bytes.substr(at + 4, size);
    if ((static_cast<unsigned char>(header[4]) & kArjGarbled) != 0) facts.garbled = true;
    std::size_t next = at + 4 + size + 4;
    // Extended headers: a size, its bytes and a CRC each, up to a size of 0.
    for (;;) {
      if (next + 2 > bytes.size()) return facts;
      const std::size_t extended = Le16(bytes, next);
      next += 2;
      if (extended == 0) break;
      next += extended + 4;
    }
    if (!main_header) next += Le32(header, 12);
    main_header = false;
    at = next;
  }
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

bool ArcHeadersOk(const std::string& bytes, int& max_method, std::size_t& chain_end) {
  constexpr std::size_t kNameBytes = 13;
  constexpr std::size_t kOldHeader = 2 + kNameBytes + 4 + 2 + 2 + 2;  // method 1: no length
  constexpr std::size_t kHeader = kOldHeader + 4;
  constexpr int kLastMethod = 11;  // PAK's distilled
  max_method = 0;
  std::size_t at = 0;
  for (;;) {
    if (at + 2 > bytes.size() || bytes[at] != 0x1A) return false;
    const int method = static_cast<unsigned char>(bytes[at + 1]);
    if (method == 0) {
      chain_end = at + 2;
      return true;
    }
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

namespace {

// What our own look at an archive found before any tool runs: where its tool should read it.
struct Prepared {
  std::uint64_t skip_bytes = 0;
  bool seven_zip = false;  // a ZIP with a member that unzip cannot unpack
  bool walked = false;     // our walk read it through (a tool's "sound" must agree)
  std::string walk_failure;
};

Prepared Prepare(Format format, const std::string& archive) {
  Prepared prepared;
  const std::string name = NameOf(archive);
  // A FIFO would block the first open (ours or the tool's) for ever; a device is no upload.
  std::error_code ec;
  if (fs::status(archive, ec).type() != fs::file_type::regular) {
    NoVerdict(name + " is not a regular file");
  }
  switch (format) {
    case Format::kZip: {
      FileSource source(archive);
      if (!source.ok()) NoVerdict(name + " cannot be read");
      const ZipStructure zip = ReadZipStructure(source);
      if (zip.shape == ZipShape::kAmbiguous) NoVerdict(zip.reason + " (" + name + ")");
      if (zip.shape == ZipShape::kUnreadable) {
        prepared.walk_failure = zip.reason;
        break;
      }
      prepared.walked = true;
      for (const ZipEntryFacts& entry : zip.entries) {
        if (entry.encrypted) {
          NoVerdict("the content is encrypted (" + entry.name + " in " + name + ")");
        }
        if (!UnzipReadsMethod(entry.method)) prepared.seven_zip = true;
      }
      break;
    }
    case Format::kArj: {
      const std::optional<std::string> bytes = ReadFile(archive);
      if (!bytes) NoVerdict(name + " cannot be read");
      const ArjFacts facts = ReadArjHeaders(*bytes);
      if (facts.garbled) {
        NoVerdict("the content is encrypted (a garbled member in " + name + ")");
      }
      break;
    }
    case Format::kLzh: {
      constexpr std::size_t kMostStub = 1 << 20;
      File file(std::fopen(archive.c_str(), "rb"));
      if (!file) NoVerdict(name + " cannot be read");
      std::string head(kMostStub, '\0');
      head.resize(std::fread(head.data(), 1, head.size(), file.get()));
      // lsar does not look past a self-extractor's stub: it gets the archive from its start.
      if (std::optional<std::size_t> start = LzhStart(head)) prepared.skip_bytes = *start;
      break;
    }
    default:
      break;
  }
  return prepared;
}

// lhasa passes garbage, empty files and broken headers, so lsar must pass an LZH too. But lsar
// (unar 1.10.1) fails some sound -lh5- members that lhasa and 7zz read back byte for byte (seen
// on an archive jlha made): where lsar fails what lhasa passed, 7zz decides. Its pass makes the
// archive sound; a data error it names, or bytes it cannot open as an LZH at all, leave lsar's
// "damaged" standing; anything else it says (a method it lacks) is no verdict.
bool LzhSound(const ArchiveView& view) {
  if (!TestedSound(Tester::kLhasa, {"lhasa", "t", view.path()}, view)) return false;
  ToolRun lsar = MakeRun({"lsar", "-t", view.path()}, view.work_dir());
  lsar.capture = Capture::kKeep;
  const ToolResult second = RunTool(lsar);
  if (second.ending != Ending::kExited || second.exit_code != 1) {
    return SoundByStatus(Tester::kLsar, second, view, "lsar");
  }
  ToolRun seven =
      MakeRun({"7zz", "t", "-y", "-bd", kSevenZipNoPassword, view.path()}, view.work_dir());
  seven.capture = Capture::kKeep;
  const ToolResult third = RunTool(seven);
  if (third.Ok()) return true;
  if (third.ending == Ending::kExited && third.exit_code == 2 &&
      third.output.find("Can't open as archive") != std::string::npos) {
    return SoundByStatus(Tester::kLsar, second, view, "lsar");
  }
  return SoundByStatus(Tester::kSevenZip, third, view, "7zz");
}

// A tool called the archive sound where our walk could not read it: the two disagree.
void AgreeWithWalk(const Prepared& prepared, const ArchiveView& view) {
  if (!prepared.walk_failure.empty()) {
    NoVerdict("the tool accepts " + view.upload_name() + " but its structure cannot be read (" +
              prepared.walk_failure + ")");
  }
}

bool TestPrepared(Format format, const ArchiveView& view, const Prepared& prepared) {
  switch (format) {
    case Format::kZip: {
      const bool sound =
          prepared.seven_zip
              ? TestedSound(Tester::kSevenZip,
                            {"7zz", "t", "-y", "-bd", kSevenZipNoPassword, view.path()}, view)
              : TestedSound(Tester::kUnzip, {"unzip", "-tq", "-P", kNoPassword, view.path()}, view);
      if (sound) AgreeWithWalk(prepared, view);
      return sound;
    }
    case Format::kLzh:
      return LzhSound(view);
    case Format::kArc:
      return TestArc(view, ArcFlavour::kArc);
    case Format::kPak:
      return TestArc(view, ArcFlavour::kPak);
    case Format::kZoo:
      return TestedSound(Tester::kLsar, {"lsar", "-t", view.path()}, view);
    case Format::kArj:
      return TestedSound(Tester::kArj, {"arj", "t", "-y", view.path()}, view);
  }
  return false;
}

}  // namespace

bool ArchiveView::CopyFrom(std::uint64_t skip_bytes) {
  File from(std::fopen(upload_.c_str(), "rb"));
  File to(std::fopen(path_.c_str(), "wbx"));
  if (!from || !to || std::fseek(from.get(), static_cast<long>(skip_bytes), SEEK_SET) != 0) {
    return false;
  }
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, from.get())) > 0) {
    if (std::fwrite(buffer, 1, n, to.get()) != n) return false;
  }
  return !std::ferror(from.get()) && std::fflush(to.get()) == 0;
}

bool TestArchive(Format format, const std::string& archive) {
  const Prepared prepared = Prepare(format, archive);
  const ArchiveView view(format, archive, prepared.skip_bytes);
  return TestPrepared(format, view, prepared);
}

bool ExtractArchive(Format format, const std::string& archive, const std::string& target_dir) {
  const Prepared prepared = Prepare(format, archive);
  const ArchiveView view(format, archive, prepared.skip_bytes);
  const std::string& a = view.path();
  StagedRun make_run;
  switch (format) {
    case Format::kZip:
      if (prepared.seven_zip) {
        make_run = [&](const std::string& staging) {
          return MakeRun({"7zz", "x", "-y", "-bd", kSevenZipNoPassword, "-o" + staging, a});
        };
        break;
      }
      // Paths kept in staging, so that a/GAME.EXE and b/GAME.EXE both arrive; without -o a
      // member stored twice under one path fails (the prompt reads end of input).
      make_run = [&](const std::string& staging) {
        return MakeRun({"unzip", "-qq", "-P", kNoPassword, a, "-d", staging});
      };
      break;
    case Format::kLzh:
      // lhasa unpacks garbage "successfully": only a sound archive is unpacked.
      if (!LzhSound(view)) return false;
      make_run = [&](const std::string& staging) {
        return MakeRun({"lhasa", "xfqw=" + staging, a});
      };
      break;
    case Format::kArc:
    case Format::kPak: {
      const ArcFlavour flavour = format == Format::kPak ? ArcFlavour::kPak : ArcFlavour::kArc;
      if (!TestArc(view, flavour)) return false;
      const bool needs_unar = ArcMaxMethod(view) > kLastArcMethod;
      make_run = [&, needs_unar](const std::string& staging) {
        if (needs_unar) return MakeRun({"unar", "-q", "-r", "-D", "-o", staging, a});
        // -U keeps the names as stored (DOS upper case).
        return MakeRun({"nomarch", "-U", a});
      };
      break;
    }
    case Format::kZoo:
      make_run = [&](const std::string& staging) {
        return MakeRun({"unar", "-q", "-r", "-D", "-o", staging, a});
      };
      break;
    case Format::kArj:
      // arj takes a target directory only with its trailing slash; x keeps the paths, so that
      // members of one name in different directories do not overwrite each other. -2h: a
      // stored hard link is not restored.
      make_run = [&](const std::string& staging) {
        return MakeRun({"arj", "x", "-y", "-2h", a, staging + "/"});
      };
      break;
  }
  const Tester tester = format == Format::kZip
                            ? (prepared.seven_zip ? Tester::kSevenZip : Tester::kUnzip)
                        : format == Format::kArj ? Tester::kArj
                        : format == Format::kLzh ? Tester::kLhasa
                        : format == Format::kZoo ? Tester::kUnar
                                                 : Tester::kNomarch;
  const ExtractResult result = ExtractGuarded(archive, view.work_dir(), target_dir, make_run);
  if (result.outcome == ExtractOutcome::kToolFailed) {
    return SoundByStatus(tester, result.tool, view, make_run("").argv.front());
  }
  if (result.outcome == ExtractOutcome::kOk && format == Format::kZip)
    AgreeWithWalk(prepared, view);
  return result.outcome == ExtractOutcome::kOk;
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
