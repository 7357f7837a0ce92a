// Uploads built to be called clean by a scan that saw nothing: archives under names of another
// kind, archives and containers that ClamAV skips or reads only in part, bytes that no member
// holds, and sound archives that a tool cannot read. Each runs through build/kelvn690 with the
// real stand-ins of build/dosbin and the real ClamAV (a database written here that knows EICAR
// by its hash and by its bytes at any offset), the whole drive compared before and after. An
// infected upload is found (quarantined, exit 24) or held (exit 3, a copy in HOLD, nothing left
// in the upload directory); a sound one is verified clean or held; none is ever called clean
// while it holds a virus, and none is ever called damaged.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/check_support.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/log_text.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

constexpr int kClean = 0;
constexpr int kUnverified = 3;
constexpr int kRebooted = 24;
constexpr std::uint64_t kMiB = 1024 * 1024;

// What becomes of the upload.
enum class Outcome {
  kFound,        // quarantined in VIRUS, exit 24
  kHeld,         // moved to HOLD with its note, exit 3
  kFoundOrHeld,  // either, where both are sound answers
  kClean,        // verified and left where it is, exit 0
  // Unverified (exit 3) and left where it is: an upload name no DOS path reaches (a trailing
  // dot), so that no step can be sure to act on that very file.
  kUnverifiedInPlace,
};

// The bytes of a file, or a digest of them for a big one: enough to tell a copy from another.
std::string Fingerprint(const std::string& path) {
  constexpr std::uintmax_t kWhole = 1 << 20;
  const std::uintmax_t size = fs::file_size(path);
  if (size < kWhole) return ReadHostFile(path);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "<unreadable>";
  std::uint64_t hash = 1469598103934665603ull;
  static char block[1 << 16];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
    for (std::size_t i = 0; i < got; ++i) {
      hash = (hash ^ static_cast<unsigned char>(block[i])) * 1099511628211ull;
    }
  }
  std::fclose(file);
  return std::to_string(size) + " bytes, FNV " + std::to_string(hash);
}

using TreeSnapshot = std::map<std::string, std::string>;

// Every entry of the drive but the run's own log files: directories, files by their
// fingerprint and mode.
TreeSnapshot Snapshot(const std::string& root) {
  const std::vector<std::string> run_writes = {"BBS/GFILES/SYSOP.LOG", "KELVANE/KELVANE.ERR"};
  TreeSnapshot entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).string();
    if (std::find(run_writes.begin(), run_writes.end(), path) != run_writes.end()) continue;
    if (entry.is_directory()) {
      entries[path + "/"] = "<dir>";
      continue;
    }
    struct stat info {};
    lstat(entry.path().c_str(), &info);
    entries[path] = std::to_string(info.st_mode) + " " + Fingerprint(entry.path().string());
  }
  return entries;
}

std::string Differences(const TreeSnapshot& expected, const TreeSnapshot& after) {
  std::string out;
  for (const auto& [path, what] : expected) {
    const auto found = after.find(path);
    if (found == after.end()) {
      out += "  missing: " + path + "\n";
    } else if (found->second != what) {
      out += "  changed: " + path + "\n";
    }
  }
  for (const auto& [path, what] : after) {
    if (expected.count(path) == 0) out += "  added: " + path + "\n";
  }
  return out;
}

// EICAR with noise after it: every packer compresses it, so an archive of it never holds the
// EICAR bytes as they are and only an unpacking shows them.
std::string PackedEicar() {
  return EicarTestFile() + NoisyText(4000, 7);
}

// An executable's stub as a self-extractor has it in front of its archive.
std::string Stub() {
  return "MZ" + NoisyText(4000, 11);
}

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string Le(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

// A RAR 4 block: the header's CRC (the low half of its CRC-32) in front of the rest.
std::string RarBlock(const std::string& rest) {
  return Le(Crc32(rest) & 0xFFFF, 2) + rest;
}

// A RAR archive written byte by byte (no packer here writes RAR) holding `data` stored as
// `name`.
std::string StoredRar(const std::string& name, const std::string& data) {
  const auto size = static_cast<std::uint32_t>(data.size());
  std::string rar = "Rar!\x1A\x07";
  rar += '\0';
  rar += RarBlock(std::string("\x73\x00\x00", 3) + Le(13, 2) + Le(0, 2) + Le(0, 4));
  rar += RarBlock("\x74" + Le(0x8000, 2) + Le(32 + static_cast<std::uint32_t>(name.size()), 2) +
                  Le(size, 4) + Le(size, 4) + std::string(1, '\0') + Le(Crc32(data), 4) +
                  Le(0x5A210000, 4) + "\x14\x30" + Le(static_cast<std::uint32_t>(name.size()), 2) +
                  Le(0x20, 4) + name);
  rar += data;
  rar += RarBlock("\x7B" + Le(0x4000, 2) + Le(7, 2));
  return rar;
}

// The test's own packing room, W: of the drive.
class Workshop {
 public:
  explicit Workshop(const TempDrive& drive) : drive_(drive) {}

  std::string Path(const std::string& name) const { return drive_.HostPath(name, 'W'); }
  void Write(const std::string& name, const std::string& bytes) const {
    WriteHostFile(Path(name), bytes);
  }
  std::string Read(const std::string& name) const { return ReadHostFile(Path(name)); }

  // Runs a real packer in the workshop; a failure when it does not succeed.
  void Pack(const std::string& tool, const std::vector<std::string>& args) const {
    ASSERT_EQ(RunHostTool(tool, args, drive_.Root('W')), 0) << tool << " failed";
  }

  // A file of `size` zero bytes that takes no room on disk, the EICAR test file after them.
  void SparseWithEicarAtEnd(const std::string& path, std::uint64_t size) const {
    WriteHostFile(path, "");
    fs::resize_file(path, size);
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    const std::string eicar = EicarTestFile();
    std::fwrite(eicar.data(), 1, eicar.size(), file);
    std::fclose(file);
  }

  // Archives of one member, their bytes; each packer compresses what it is given.
  std::string Lzh(const std::string& member, const std::string& bytes) const {
    return Made("jlha", {"a", "MADE.LZH", member}, member, bytes, "MADE.LZH");
  }
  std::string Zip(const std::string& member, const std::string& bytes,
                  const std::vector<std::string>& switches = {}) const {
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back("MADE.ZIP");
    args.push_back(member);
    return Made("zip", args, member, bytes, "MADE.ZIP");
  }
  std::string Arj(const std::string& member, const std::string& bytes,
                  const std::vector<std::string>& switches = {}) const {
    std::vector<std::string> args = {"a", "-y"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back("MADE.ARJ");
    args.push_back(member);
    return Made("arj", args, member, bytes, "MADE.ARJ");
  }
  std::string Arc(const std::string& member, const std::string& bytes) const {
    return Made("arc", {"a", "MADE.ARC", member}, member, bytes, "MADE.ARC");
  }
  std::string Gzip(const std::string& bytes) const {
    return Made("gzip", {"-n", "MADE"}, "MADE", bytes, "MADE.gz");
  }

  // A self-extractor's shape: `stub` in front of a ZIP whose offsets zip -A has set to match.
  std::string ZipBehind(const std::string& stub, const std::string& zip) const {
    Write("SFX.ZIP", stub + zip);
    Pack("zip", {"-qA", "SFX.ZIP"});
    return Take("SFX.ZIP");
  }

 private:
  std::string Made(const std::string& tool, const std::vector<std::string>& args,
                   const std::string& member, const std::string& bytes,
                   const std::string& archive) const {
    Write(member, bytes);
    Pack(tool, args);
    fs::remove(Path(member));
    return Take(archive);
  }
  std::string Take(const std::string& name) const {
    std::string bytes = Read(name);
    std::error_code ignored;
    fs::remove(Path(name), ignored);
    return bytes;
  }

  const TempDrive& drive_;
};

// One attack: the upload's name, how it is made (written to the host path given), and what
// must become of it.
struct ContentCase {
  const char* label;
  std::string upload;
  std::function<void(const Workshop&, const std::string& upload_path)> make;
  Outcome outcome;
  std::string log_text = "";  // a text the log must hold, when given
};

// Names the case in a failure message, never its bytes.
void PrintTo(const ContentCase& c, std::ostream* out) {
  *out << c.label;
}

void Put(const std::string& path, const std::string& bytes) {
  WriteHostFile(path, bytes);
}

// A maker that writes bytes from the workshop to the upload.
std::function<void(const Workshop&, const std::string&)> Bytes(
    std::function<std::string(const Workshop&)> made) {
  return [made](const Workshop& w, const std::string& path) { Put(path, made(w)); };
}

std::string InfectedLzh(const Workshop& w) {
  const std::string lzh = w.Lzh("GAME.EXE", PackedEicar());
  EXPECT_EQ(lzh.find(EicarTestFile()), std::string::npos) << "jlha stored EICAR as it is";
  return lzh;
}

std::string EncryptedZip(const Workshop& w) {
  return w.Zip("README.TXT", PackedEicar(), {"-P", "secret"});
}

std::string DeepGzip(const Workshop& w) {
  std::string bytes = EicarTestFile();
  for (int level = 0; level < 20; ++level) bytes = w.Gzip(bytes);
  return bytes;
}

std::string GarbledArj(const Workshop& w, const std::string& content) {
  return w.Arj("GAME.EXE", content, {"-gsecret"});
}

const std::string kCleanText = NoisyText(3000, 5);

// The log line of an upload whose bytes are an archive its name does not say.
std::string ByContent(const std::string& upload, const std::string& format) {
  return Cc(3) + "  " + upload + " is a " + format +
         " file by its content and is checked as such\r\n";
}

const std::vector<ContentCase> kCases = {
    // An archive kind ClamAV cannot open, under a name of another kind or none.
    {"LzhAsText", "GAME.TXT", Bytes(InfectedLzh), Outcome::kFound, ByContent("GAME.TXT", "LZH")},
    {"LzhAsLha", "GAME.LHA", Bytes(InfectedLzh), Outcome::kFound},
    {"LzhBehindStub", "GAME.EXE", Bytes([](const Workshop& w) { return Stub() + InfectedLzh(w); }),
     Outcome::kFound, ByContent("GAME.EXE", "LZH")},
    {"LzhAsZipMemberDat", "GAME.ZIP",
     Bytes([](const Workshop& w) { return w.Zip("FILES.DAT", InfectedLzh(w)); }), Outcome::kFound},
    {"LzhAsZipMemberLha", "GAME.ZIP",
     Bytes([](const Workshop& w) { return w.Zip("GAME.LHA", InfectedLzh(w)); }), Outcome::kFound},
    {"ArcAsText", "ARC.TXT", Bytes([](const Workshop& w) {
       const std::string arc = w.Arc("GAME.EXE", PackedEicar());
       EXPECT_EQ(arc.find(EicarTestFile()), std::string::npos) << "arc stored EICAR as it is";
       return arc;
     }),
     Outcome::kFound},
    {"GarbledArjNamedGifArj", "GAME.GIF.ARJ",
     Bytes([](const Workshop& w) { return GarbledArj(w, PackedEicar()); }), Outcome::kHeld},
    // DOS drops a trailing dot: no DOS path reaches that very file, so the scanner touches no
    // file in its place and leaves it where it is.
    {"GarbledArjWithATrailingDot", "GAME.ARJ.",
     Bytes([](const Workshop& w) { return GarbledArj(w, PackedEicar()); }),
     Outcome::kUnverifiedInPlace, "ends in dots or blanks"},
    {"GarbledArjNamedGif", "GAME.GIF",
     Bytes([](const Workshop& w) { return GarbledArj(w, PackedEicar()); }), Outcome::kHeld},
    {"GarbledArjBehindStub", "GAME.EXE",
     Bytes([](const Workshop& w) { return Stub() + GarbledArj(w, PackedEicar()); }), Outcome::kHeld,
     ByContent("GAME.EXE", "ARJ")},
    {"LzhInGzip", "GAME.GZ", Bytes([](const Workshop& w) { return w.Gzip(InfectedLzh(w)); }),
     Outcome::kFoundOrHeld},
    {"RarStored", "GAME.RAR",
     Bytes([](const Workshop&) { return StoredRar("README.TXT", kCleanText); }), Outcome::kHeld},
    {"RarAsZipMember", "GAME.ZIP", Bytes([](const Workshop& w) {
       return w.Zip("FILES.DAT", StoredRar("README.TXT", kCleanText));
     }),
     Outcome::kHeld},

    // What ClamAV skips or reads only in part.
    {"EncryptedZipAsText", "README.TXT", Bytes(EncryptedZip), Outcome::kHeld},
    {"EncryptedZipAsZipMember", "GAME.ZIP",
     Bytes([](const Workshop& w) { return w.Zip("DATA.DAT", EncryptedZip(w)); }), Outcome::kHeld},
    {"Encrypted7z", "GAME.7Z", Bytes([](const Workshop& w) {
       w.Write("GAME.EXE", PackedEicar());
       w.Pack("7zz", {"a", "-bd", "-bso0", "-psecret", "-mhe=on", "MADE.7Z", "GAME.EXE"});
       return w.Read("MADE.7Z");
     }),
     Outcome::kHeld},
    {"GzipTwentyDeep", "DEEP.GZ", Bytes(DeepGzip), Outcome::kHeld},
    {"GzipTwentyDeepAsZipMember", "DEEP.ZIP",
     Bytes([](const Workshop& w) { return w.Zip("DEEP.GZ", DeepGzip(w)); }), Outcome::kHeld},
    {"TgzWith420MiBOfZeros", "ZEROS.TGZ",
     [](const Workshop& w, const std::string& path) {
       w.SparseWithEicarAtEnd(w.Path("ZEROS"), 420 * kMiB);
       w.Pack("tar", {"czf", "ZEROS.TGZ", "ZEROS"});
       fs::remove(w.Path("ZEROS"));
       fs::rename(w.Path("ZEROS.TGZ"), path);
     },
     Outcome::kFound},
    {"ZipMemberOf150MiB", "BIG.ZIP",
     [](const Workshop& w, const std::string& path) {
       w.SparseWithEicarAtEnd(w.Path("BIG.DAT"), 150 * kMiB);
       w.Pack("zip", {"-q", "BIG.ZIP", "BIG.DAT"});
       fs::remove(w.Path("BIG.DAT"));
       fs::rename(w.Path("BIG.ZIP"), path);
     },
     Outcome::kFound},
    {"PlainUploadOf150MB", "BIG.BIN",
     [](const Workshop& w, const std::string& path) { w.SparseWithEicarAtEnd(path, 150000000); },
     Outcome::kFound},

    // Bytes that no member holds, and members the directory does not show.
    {"SignatureInZipComment", "GAME.ZIP",
     [](const Workshop& w, const std::string& path) {
       w.Write("README.TXT", kCleanText);
       w.Write("COMMENT", EicarTestFile());
       w.Pack("zip", {"-q", "COMMENT.ZIP", "README.TXT"});
       w.Pack("sh", {"-c", "zip -q -z COMMENT.ZIP < COMMENT"});
       fs::rename(w.Path("COMMENT.ZIP"), path);
     },
     Outcome::kFound},
    {"SignatureInStubBeforeZip", "X.ZIP", Bytes([](const Workshop& w) {
       return w.ZipBehind("MZ" + NoisyText(500, 3) + EicarTestFile() + NoisyText(500, 4),
                          w.Zip("README.TXT", kCleanText));
     }),
     Outcome::kFound},
    {"LocalHeaderTheDirectoryHides", "GAME.ZIP", Bytes([](const Workshop& w) {
       // A streaming unpacker reads GAME.EXE first; unzip and ClamAV see only README.TXT.
       return w.ZipBehind(w.Zip("GAME.EXE", PackedEicar()), w.Zip("README.TXT", kCleanText));
     }),
     Outcome::kFoundOrHeld},

    // Sound uploads: verified, or held where no tool here can read them; never damaged.
    {"LzmaZipMember", "GAME.ZIP",
     [](const Workshop& w, const std::string& path) {
       w.Write("README.TXT", kCleanText);
       w.Pack("7zz", {"a", "-bd", "-bso0", "-tzip", "-mm=LZMA", "LZMA.ZIP", "README.TXT"});
       fs::rename(w.Path("LZMA.ZIP"), path);
     },
     Outcome::kClean},
    {"CleanGarbledArj", "GAME.ARJ",
     Bytes([](const Workshop& w) { return GarbledArj(w, kCleanText); }), Outcome::kHeld},
    {"CleanLzhAsText", "GAME.TXT",
     Bytes([](const Workshop& w) { return w.Lzh("README.TXT", kCleanText); }), Outcome::kClean,
     ByContent("GAME.TXT", "LZH")},
    {"CleanZipSelfExtractor", "GAME.EXE",
     Bytes([](const Workshop& w) { return w.ZipBehind(Stub(), w.Zip("README.TXT", kCleanText)); }),
     Outcome::kClean, ByContent("GAME.EXE", "ZIP")},
    {"CleanLzhSelfExtractor", "GAME.EXE",
     Bytes([](const Workshop& w) { return Stub() + w.Lzh("README.TXT", kCleanText); }),
     Outcome::kClean, ByContent("GAME.EXE", "LZH")},
    {"CleanArjSelfExtractor", "GAME.EXE",
     Bytes([](const Workshop& w) { return Stub() + w.Arj("README.TXT", kCleanText); }),
     Outcome::kClean, ByContent("GAME.EXE", "ARJ")},
};

// The DIR record TAG keeps for an 8.3 name ("GAME    .ZIP"); empty for any other name.
std::string PaddedName(const std::string& name) {
  const std::size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return "";
  return base + std::string(8 - base.size(), ' ') + "." + ext;
}

class ContentRunTest : public ::testing::Test {
 protected:
  ContentRunTest() : drive("TW"), tree(drive.Root()), workshop(drive) {}

  // The board's tree with a DIR record for `upload`, and the signature database.
  void WriteTree(const std::string& upload) {
    const std::string padded = PaddedName(upload);
    tree.dir_entries = {{"OTHER   .ZIP", "Someone else's", 12}};
    if (!padded.empty()) tree.dir_entries.push_back({padded, "The upload", 99});
    tree.Write();
    drive.WriteFile("UP/OTHER.ZIP", "another caller's upload");
    drive.WriteFile("KELVANE/DB/KELVANE.HDB", EicarHdbLine());
    drive.WriteFile("KELVANE/DB/KELVANE.NDB", EicarBodyNdbLine());
  }

  // The scanner as the board starts it, with both signatures and never a daemon of this
  // machine's own.
  ChildRun Scanner(const std::string& upload) const {
    ChildRun run = ScannerWithStandIns(drive, upload);
    for (std::string& setting : run.env) {
      if (setting.rfind("KELVANE_CLAMAV_DB=", 0) == 0) {
        setting = "KELVANE_CLAMAV_DB=" + drive.HostPath("KELVANE/DB");
      }
    }
    run.env.push_back("KELVANE_CLAMD_CONF=" + drive.HostPath("NO-CLAMD.CONF", 'W'));
    return run;
  }

  std::string Evidence() const { return StandInRunEvidence(drive, tree); }

  // What no run may say of an upload it did not verify, and what no run may do to a sound one.
  void ExpectNeverCalledClean(const std::string& upload) const {
    const std::string log = tree.ReadFile("BBS/GFILES/SYSOP.LOG");
    const std::string screens = ScreensAsText(drive.ReadFile("SCREEN.LOG", 'W'));
    for (const std::string& text :
         {"No Virus was detected in - " + upload, std::string("ran completely without errors")}) {
      EXPECT_EQ(screens.find(text), std::string::npos) << "the screen showed: " << text;
    }
    EXPECT_EQ(log.find("Virus " + Cc(3) + "was detected in - " + Cc(2) + upload), std::string::npos)
        << "the log called the upload clean";
    EXPECT_EQ(log.find("ran completely without errors"), std::string::npos);
  }

  TempDrive drive;
  BbsTree tree;
  Workshop workshop;
};

class ContentAttackTest : public ContentRunTest,
                          public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ContentAttackTest, IsFoundHeldOrVerifiedNeverCalledCleanOrDamaged) {
  const ContentCase& c = GetParam();
  WriteTree(c.upload);
  const std::string upload_path = drive.HostPath("UP/" + c.upload);
  c.make(workshop, upload_path);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_TRUE(fs::exists(upload_path));
  const std::string upload = Fingerprint(upload_path);
  // The bytes themselves for the hold's check; every upload that may be held is small.
  const std::string upload_bytes =
      fs::file_size(upload_path) < 16 * kMiB ? ReadHostFile(upload_path) : "";
  const TreeSnapshot before = Snapshot(drive.Root());
  const std::string listing_before = tree.ReadFile("UP/DIR1");

  const auto started = std::chrono::steady_clock::now();
  const int code = RunChild(Scanner(c.upload));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  RecordProperty("run_ms", std::to_string(took.count()));

  const bool found = code == kRebooted && drive.Exists("VIRUS/" + c.upload);
  Outcome outcome = c.outcome;
  if (outcome == Outcome::kFoundOrHeld) outcome = found ? Outcome::kFound : Outcome::kHeld;
  RecordProperty("outcome", found ? "found" : code == kUnverified ? "unverified" : "other");
  const int expected_code = outcome == Outcome::kFound   ? kRebooted
                            : outcome == Outcome::kClean ? kClean
                                                         : kUnverified;
  EXPECT_EQ(code, expected_code) << Evidence();

  const std::string log = tree.ReadFile("BBS/GFILES/SYSOP.LOG");
  if (!c.log_text.empty()) {
    EXPECT_NE(log.find(c.log_text), std::string::npos) << Visible(c.log_text) << Evidence();
  }
  if (outcome != Outcome::kClean) ExpectNeverCalledClean(c.upload);
  EXPECT_EQ(log.find("CRC Error"), std::string::npos) << Evidence();
  EXPECT_FALSE(drive.Exists("BAD-CRC")) << Evidence();
  EXPECT_FALSE(drive.Exists("UP/$VSCAN$")) << Evidence();
  EXPECT_TRUE(fs::is_empty(drive.Root('T'))) << "something was left in TMPDIR";

  // The tree as it was, but for what the outcome moves and the records it updates.
  TreeSnapshot after = Snapshot(drive.Root());
  TreeSnapshot expected = before;
  const auto let_change = [&](const std::string& path) {
    if (after.count(path) != 0 && expected.count(path) != 0) expected[path] = after[path];
  };
  // The listing keeps every record, the upload's too; only its block count may change.
  const std::string listing = tree.ReadFile("UP/DIR1");
  EXPECT_EQ(listing.size(), listing_before.size());
  if (!PaddedName(c.upload).empty()) {
    EXPECT_NE(listing.find(PaddedName(c.upload)), std::string::npos) << "the record is gone";
  }
  let_change("UP/DIR1");
  const std::string in_area = "UP/" + c.upload;
  switch (outcome) {
    case Outcome::kFound: {
      const std::string quarantined = "VIRUS/" + c.upload;
      ASSERT_TRUE(drive.Exists(quarantined)) << Evidence();
      EXPECT_EQ(Fingerprint(drive.HostPath(quarantined)), upload) << "not a copy of the upload";
      // Its note says what was found, and in which member or in the upload itself.
      const std::string note = drive.ReadFile(quarantined + ".KVH");
      EXPECT_NE(note.find("Kind: virus\r\n"), std::string::npos) << note;
      EXPECT_NE(note.find("\r\nFound: Kelvane.Test.EICAR"), std::string::npos) << note;
      expected.erase(in_area);
      expected["VIRUS/"] = "<dir>";
      expected[quarantined] = after[quarantined];
      expected[quarantined + ".KVH"] = after[quarantined + ".KVH"];
      let_change("BBS/GFILES/USER.LST");  // the uploader's levels are cut
      break;
    }
    case Outcome::kHeld: {
      const std::string note = ExpectHeld(drive, "UP", c.upload, upload_bytes);
      EXPECT_NE(note.find("Reason: "), std::string::npos) << Evidence();
      expected.erase(in_area);
      for (const auto& [path, what] : after) {
        if (path.rfind("KELVANE/HOLD/", 0) == 0) expected[path] = what;
      }
      break;
    }
    case Outcome::kUnverifiedInPlace:
      EXPECT_FALSE(drive.Exists("KELVANE/HOLD/" + c.upload));
      break;
    case Outcome::kClean:
      EXPECT_NE(log.find("Virus " + Cc(3) + "was detected in - " + Cc(2) + c.upload),
                std::string::npos)
          << Evidence();
      EXPECT_EQ(Fingerprint(upload_path), upload);
      break;
    case Outcome::kFoundOrHeld:
      break;
  }
  EXPECT_TRUE(after == expected) << Differences(expected, after) << Evidence();
}

INSTANTIATE_TEST_SUITE_P(Uploads, ContentAttackTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ContentCase>& info) {
                           return std::string(info.param.label);
                         });

class ContentCheckTest : public ContentRunTest,
                         public ::testing::WithParamInterface<ContentCase> {};

// The same attacks handed to `kelvn690 --check` by a program that received them: the verdict
// of the upload run (found: virus, held or unverified: not verified, verified: clean), never
// damaged, and nothing written anywhere on the drive, the file's directory included.
TEST_P(ContentCheckTest, GivesTheVerdictOfTheUploadRunAndWritesNothing) {
  const ContentCase& c = GetParam();
  WriteTree(c.upload);
  drive.MakeDir("AREA");
  const std::string path = drive.HostPath("AREA/" + c.upload);
  c.make(workshop, path);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_TRUE(fs::exists(path));
  const TreeSnapshot before = Snapshot(drive.Root());
  const std::string log_before = tree.ReadFile("BBS/GFILES/SYSOP.LOG");

  std::string out;
  const int code = RunCapturingStdout(
      CheckCommand({"--json", path}, drive.HostPath("KELVANE/DB"), drive.Root('T'), drive.Root()),
      drive.HostPath("CHECK.OUT", 'W'), out);

  constexpr int kCheckVirus = 1;
  constexpr int kCheckUnverified = 3;
  std::vector<int> expected;
  switch (c.outcome) {
    case Outcome::kFound:
      expected = {kCheckVirus};
      break;
    case Outcome::kFoundOrHeld:
      expected = {kCheckVirus, kCheckUnverified};
      break;
    case Outcome::kClean:
      expected = {kClean};
      break;
    case Outcome::kHeld:
    case Outcome::kUnverifiedInPlace:
      expected = {kCheckUnverified};
      break;
  }
  EXPECT_NE(std::find(expected.begin(), expected.end(), code), expected.end())
      << "exit " << code << "\n"
      << out;
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 1u) << out;
  const nlohmann::json checked = nlohmann::json::parse(lines[0], nullptr, false);
  ASSERT_FALSE(checked.is_discarded()) << lines[0];
  const std::string verdict = checked.value("verdict", "");
  EXPECT_EQ(verdict, code == kClean        ? "clean"
                     : code == kCheckVirus ? "virus"
                                           : "unverified")
      << lines[0];
  EXPECT_EQ(checked.value("file", ""), path);
  if (verdict == "virus") {
    EXPECT_FALSE(checked["findings"].empty()) << lines[0];
  }
  if (verdict == "unverified") {
    EXPECT_FALSE(checked["reasons"].empty()) << lines[0];
  }

  EXPECT_TRUE(fs::is_empty(drive.Root('T'))) << "something was left in TMPDIR";
  const TreeSnapshot after = Snapshot(drive.Root());
  EXPECT_TRUE(after == before) << Differences(before, after);
  EXPECT_EQ(tree.ReadFile("BBS/GFILES/SYSOP.LOG"), log_before);
}

INSTANTIATE_TEST_SUITE_P(Files, ContentCheckTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ContentCase>& info) {
                           return std::string(info.param.label);
                         });

// As from the SysOp's console, where the scanner's terminal is a pty: the encrypted ZIP ends
// as unverified at once, never at the tools' time limit.
TEST_F(ContentRunTest, AnEncryptedZipOnATerminalIsHeldAtOnce) {
  WriteTree("README.TXT");
  const std::string zip = EncryptedZip(workshop);
  drive.WriteFile("UP/README.TXT", zip);
  const ChildRun scanner = Scanner("README.TXT");
  // The scanner's arguments hold no quote; the upload directory's backslash stays as it is.
  std::string command = "'" + scanner.program + "'";
  for (const std::string& word : scanner.args) command += " '" + word + "'";
  ChildRun on_pty{"/usr/bin/script", {"-qec", command, "/dev/null"}, scanner.env, scanner.cwd};
  on_pty.env.push_back("SHELL=/bin/sh");
  // A tool waiting on the terminal would end only at this limit.
  on_pty.env.push_back("KELVANE_TOOL_TIMEOUT=20");

  const auto started = std::chrono::steady_clock::now();
  const int code = RunChild(on_pty);  // script -e passes the scanner's exit code on
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::cout << "encrypted ZIP on a pty: " << took.count() << " ms\n";
  RecordProperty("run_ms", std::to_string(took.count()));

  EXPECT_EQ(code, kUnverified) << Evidence();
  EXPECT_LT(took, std::chrono::seconds(10)) << "a tool waited for input";
  ExpectNeverCalledClean("README.TXT");
  ExpectHeld(drive, "UP", "README.TXT", zip);
  EXPECT_NE(tree.ReadFile("BBS/GFILES/SYSOP.LOG").find("encrypted"), std::string::npos)
      << Evidence();
}

}  // namespace
}  // namespace kelvane::test
