// Whole scanner runs over the stand-in DOS programs and ClamAV: build/kelvn690 started as a
// process on a TAG tree, with real archives made by the real packers and a signature database
// written here that detects the EICAR test file.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/tag_records.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/log_text.h"
#include "tests/support/made_files.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDirSizeOffset = 95;  // the 16-bit block count in a DIR record

const std::string kBel = "\a";
const std::string kRule = Cc(5) + std::string(77, '-') + Cc(1);

// What happens to the upload.
enum class Fate { kKept, kBadCrc, kVirus };

// Whether the run gets a PATH: a telnet daemon hands its door little more than TERM.
enum class HostPath { kSet, kUnset };

using Members = std::vector<std::pair<std::string, std::string>>;

// A scratch directory where the test runs the real packers.
class Workshop {
 public:
  explicit Workshop(std::string root) : root_(std::move(root)) {}

  // Writes `members` into a fresh directory, runs `tool` with `args` followed by the member
  // names there, and returns the bytes of `archive`; empty (and a failure) when it went wrong.
  std::string Pack(const std::string& tool, std::vector<std::string> args, const Members& members,
                   const std::string& archive) {
    const fs::path dir = fs::path(root_) / ("P" + std::to_string(++packs_));
    fs::create_directories(dir);
    for (const auto& [name, bytes] : members) {
      fs::create_directories((dir / name).parent_path());
      WriteHostFile(dir / name, bytes);
      args.push_back(name);
    }
    const int status = RunHostTool(tool, args, dir.string());
    const std::string bytes = ReadHostFile(dir / archive);
    if (status != 0 || bytes.empty()) {
      ADD_FAILURE() << tool << " could not make " << archive << " (exit status " << status << ")";
      return "";
    }
    return bytes;
  }

  std::string Zip(const std::string& archive, const Members& members) {
    return Pack("zip", {"-q", "-j", archive}, members, archive);
  }

 private:
  std::string root_;
  int packs_ = 0;
};

std::string CleanZip(Workshop& w) {
  return w.Zip("GAMES.ZIP", {{"A.TXT", NoisyText(3000, 1)}, {"B.TXT", "hello\r\n"}});
}

std::string DamagedZip(Workshop& w) {
  std::string zip = CleanZip(w);
  // Inside A.TXT's packed data: past the 30-byte local header, its name and extra field.
  if (zip.size() > 400) zip[400] = static_cast<char>(zip[400] ^ 0x55);
  return zip;
}

std::string ZipWithInfectedZip(Workshop& w) {
  const std::string inner =
      w.Zip("INNER.ZIP", {{"EICAR.COM", EicarTestFile()}, {"README.TXT", "hello\r\n"}});
  return w.Zip("GAMES.ZIP", {{"INNER.ZIP", inner}, {"A.TXT", "a\r\n"}});
}

// ClamAV cannot read ARC, so only the nested stage's own unpacking shows what is inside.
std::string ZipWithInfectedArc(Workshop& w) {
  const std::string inner =
      w.Pack("arc", {"a", "INNER.ARC"}, {{"EICAR.COM", EicarTestFile()}}, "INNER.ARC");
  return w.Zip("GAMES.ZIP", {{"INNER.ARC", inner}, {"A.TXT", "a\r\n"}});
}

std::string CleanArj(Workshop& w) {
  return w.Pack("arj", {"a", "-y", "GAMES.ARJ"},
                {{"A.TXT", NoisyText(3000, 2)}, {"B.TXT", "hello\r\n"}}, "GAMES.ARJ");
}

// An infected a/GAME.EXE followed by a clean b/GAME.EXE: flattened into one work directory,
// the clean one must not take the infected one's place.
const Members kSameNamedMembers = {{"a/GAME.EXE", EicarTestFile()},
                                   {"b/GAME.EXE", "a clean game\r\n"}};

std::string ZipWithSameNamedMembers(Workshop& w) {
  return w.Pack("zip", {"-q", "GAMES.ZIP"}, kSameNamedMembers, "GAMES.ZIP");
}

std::string ArjWithSameNamedMembers(Workshop& w) {
  return w.Pack("arj", {"a", "-y", "GAMES.ARJ"}, kSameNamedMembers, "GAMES.ARJ");
}

std::string LzhWithSameNamedMembers(Workshop& w) {
  return w.Pack("jlha", {"a", "GAMES.LZH"}, kSameNamedMembers, "GAMES.LZH");
}

std::string InfectedText(Workshop&) {
  return EicarTestFile();
}

std::string InfectedLzh(Workshop& w) {
  return w.Pack("jlha", {"a", "GAMES.LZH"},
                {{"EICAR.COM", EicarTestFile()}, {"README.TXT", "hello\r\n"}}, "GAMES.LZH");
}

// The log lines of an upload found infected by the scan of the upload itself.
std::vector<std::string> VirusInUpload(const std::string& name) {
  return {"  " + kBel + kBel + kBel + kBel + Cc(8) + "A Possible " + Cc(7) + "Virus " + Cc(8) +
              "was detected in " + Cc(2) + name,
          "   " + kBel + name + Cc(8) + " moved to " + Cc(2) + "C:\\VIRUS\\" + name,
          Cc(7) + "  " + name + Cc(3) + " Deleted from C:\\UP\\",
          "\x10",
          "  C:\\UP\\" + name + " Deleted",
          Cc(7) + "  System Rebooted after " + Cc(8) + "VIRUS FOUND"};
}

struct UploadCase {
  const char* label;
  std::string upload;
  std::string (*make)(Workshop&);
  int exit_code;
  Fate fate;
  std::vector<std::string> log_lines;  ///< whole lines, in this order; the last closes the run
  std::vector<std::string> absent;     ///< texts the log must not hold
  std::string error_text;              ///< in the error file; empty: no error file entry
  HostPath path = HostPath::kSet;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const UploadCase& c, std::ostream* os) {
  *os << c.label;
}

const std::string kRanCompletely = Cc(2) + "  Kelvane ran completely without errors...";
const std::string kAborted = Cc(7) + "  Kelvane encountered an error and aborted...";
const std::string kNoVirusIn = "was detected in - ";

const UploadCase kCases[] = {
    {"CleanZip",
     "GAMES.ZIP",
     CleanZip,
     0,
     Fate::kKept,
     {Cc(3) + "  No " + Cc(2) + "Virus " + Cc(3) + kNoVirusIn + Cc(2) + "GAMES.ZIP",
      kRanCompletely},
     {"CRC Error", "A Possible"},
     ""},
    {"DamagedZip",
     "GAMES.ZIP",
     DamagedZip,
     0,  // the wipe leaves 0 and the log lines after it close fine
     Fate::kBadCrc,
     {Cc(3) + "  A Possible " + Cc(8) + "CRC Error " + Cc(3) + "was detected in " + Cc(7) +
          "GAMES.ZIP",
      Cc(2) + "  GAMES.ZIP" + Cc(3) + " moved to " + Cc(2) + "C:\\BAD-CRC\\GAMES.ZIP",
      "  C:\\UP\\GAMES.ZIP Deleted", kAborted},
     {"Virus"},
     " [Check CRC] PKUNZIP.EXE -t C:\\UP\\GAMES.ZIP"},
    // ClamAV reads a ZIP inside a ZIP, so the scan of the unpacked upload already finds it.
    {"ZipHoldingInfectedZip",
     "GAMES.ZIP",
     ZipWithInfectedZip,
     24,
     Fate::kVirus,
     VirusInUpload("GAMES.ZIP"),
     {kNoVirusIn, "Nested File"},
     ""},
    {"ZipHoldingInfectedArc",
     "GAMES.ZIP",
     ZipWithInfectedArc,
     24,
     Fate::kVirus,
     {"  " + kBel + kBel + kBel + kBel + Cc(8) + "A Possible " + Cc(7) + "Virus " + Cc(8) +
          "was detected in " + Cc(2) + "INNER.ARC",
      Cc(2) + "  GAMES.ZIP " + Cc(8) + "moved to " + Cc(2) + "C:\\VIRUS\\GAMES.ZIP",
      Cc(7) + "  GAMES.ZIP " + Cc(3) + "Deleted from " + Cc(2) + "C:\\UP\\", "\x10",
      "  C:\\UP\\GAMES.ZIP Deleted",
      Cc(9) + "  Nested File INNER.ARC Found in Level [1] and Processed...",
      "  C:\\UP\\$VSCAN$\\INNER.ARC Deleted",
      Cc(7) + "  System Rebooted after " + Cc(8) + "VIRUS FOUND"},
     {kNoVirusIn},
     ""},
    // The stand-ins find their tools on the system's directories.
    {"CleanZipWithoutPath",
     "GAMES.ZIP",
     CleanZip,
     0,
     Fate::kKept,
     {Cc(3) + "  No " + Cc(2) + "Virus " + Cc(3) + kNoVirusIn + Cc(2) + "GAMES.ZIP",
      kRanCompletely},
     {"CRC Error", "A Possible"},
     "",
     HostPath::kUnset},
    {"CleanArjWithoutPath",
     "GAMES.ARJ",
     CleanArj,
     0,
     Fate::kKept,
     {Cc(3) + "  No " + Cc(2) + "Virus " + Cc(3) + kNoVirusIn + Cc(2) + "GAMES.ARJ",
      kRanCompletely},
     {"CRC Error", "A Possible"},
     "",
     HostPath::kUnset},
    {"ZipWithSameNamedMembers",
     "GAMES.ZIP",
     ZipWithSameNamedMembers,
     24,
     Fate::kVirus,
     VirusInUpload("GAMES.ZIP"),
     {kNoVirusIn},
     ""},
    {"ArjWithSameNamedMembers",
     "GAMES.ARJ",
     ArjWithSameNamedMembers,
     24,
     Fate::kVirus,
     VirusInUpload("GAMES.ARJ"),
     {kNoVirusIn},
     ""},
    {"LzhWithSameNamedMembers",
     "GAMES.LZH",
     LzhWithSameNamedMembers,
     24,
     Fate::kVirus,
     VirusInUpload("GAMES.LZH"),
     {kNoVirusIn},
     ""},
    {"InfectedText",
     "NOTES.TXT",
     InfectedText,
     24,
     Fate::kVirus,
     VirusInUpload("NOTES.TXT"),
     {kNoVirusIn},
     ""},
    {"InfectedLzh",
     "GAMES.LZH",
     InfectedLzh,
     24,
     Fate::kVirus,
     VirusInUpload("GAMES.LZH"),
     {kNoVirusIn, "CRC Error"},
     ""},
};

// TAG's block count: a file of 1 to 129 bytes is one block, larger ones whole 128-byte blocks.
std::uint16_t Blocks(std::size_t size) {
  if (size == 0) return 0;
  if (size <= 129) return 1;
  return static_cast<std::uint16_t>(size / 128);
}

class StandInRunTest : public ::testing::TestWithParam<UploadCase> {
 protected:
  StandInRunTest() : drive("TW"), tree(drive.Root()), workshop(drive.Root('W')) {
    tree.dir_entries = {{"OTHER   .ZIP", "Someone else's", 12},
                        {"GAMES   .ZIP", "Some games", 99},
                        {"GAMES   .LZH", "More games", 98},
                        {"GAMES   .ARJ", "Even more games", 96},
                        {"NOTES   .TXT", "Meeting notes", 97}};
    tree.Write();
    tree.WriteFile("KELVANE/DB/KELVANE.HDB", EicarHdbLine());
  }

  // Starts the scanner in C:\KELVANE with the six parameters TAG passes for C:\UP\DIR1, the
  // stand-ins on drive D: as the only DOS PATH.
  int Scan(const std::string& upload, HostPath path) {
    ChildRun child = ScannerWithStandIns(drive, upload);
    if (path == HostPath::kUnset) std::erase(child.env, std::string("PATH=/usr/bin:/bin"));
    return RunChild(child);
  }

  std::string Log() const { return tree.ReadFile("BBS/GFILES/SYSOP.LOG"); }

  std::string Evidence() const { return StandInRunEvidence(drive, tree); }

  TempDrive drive;
  BbsTree tree;
  Workshop workshop;
};

TEST_P(StandInRunTest, EndsWithTheUploadWhereItBelongsAndTheRunLogged) {
  const UploadCase& c = GetParam();
  const std::string upload = c.make(workshop);
  ASSERT_FALSE(upload.empty());
  drive.WriteFile("UP/" + c.upload, upload);
  const std::string dir_before = tree.ReadFile("UP/DIR1");

  const int exit_code = Scan(c.upload, c.path);
  const std::string evidence = Evidence();
  EXPECT_EQ(exit_code, c.exit_code) << evidence;

  const std::string log = Log();
  std::size_t from = 0;
  for (const std::string& line : c.log_lines) {
    const std::size_t at = log.find("\r\n" + line + "\r\n", from);
    ASSERT_NE(at, std::string::npos)
        << "missing, or out of order, log line: " << Visible(line) << evidence;
    from = at + line.size() + 2;
  }
  EXPECT_EQ(log.substr(from), "\r\n" + kRule + "\r\n")
      << "the run's block does not end with the closing rule after the last line" << evidence;
  for (const std::string& text : c.absent) {
    EXPECT_EQ(log.find(text), std::string::npos) << "log holds " << Visible(text) << evidence;
  }

  const bool kept = c.fate == Fate::kKept;
  EXPECT_EQ(drive.ReadFile("UP/" + c.upload), kept ? upload : "") << evidence;
  EXPECT_EQ(drive.Exists("UP/" + c.upload), kept);
  EXPECT_EQ(drive.ReadFile("BAD-CRC/" + c.upload), c.fate == Fate::kBadCrc ? upload : "");
  EXPECT_EQ(drive.ReadFile("VIRUS/" + c.upload), c.fate == Fate::kVirus ? upload : "");
  EXPECT_FALSE(drive.Exists("UP/$VSCAN$")) << evidence;
  EXPECT_TRUE(fs::is_empty(drive.Root('T'))) << "an extraction left its staging directory";

  // Only the upload's block count changes in the listing; name, description and every other
  // byte stay as they were. A wiped upload counts as 0 bytes.
  std::string dir_expected = dir_before;
  bool listed = false;
  for (std::size_t at = kDirRecordSize; at + kDirRecordSize <= dir_before.size();
       at += kDirRecordSize) {
    const std::string bytes = dir_before.substr(at, kDirRecordSize);
    const DirRecord record = DecodeDirRecord(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    const std::string base = c.upload.substr(0, c.upload.find('.'));
    if (record.Name != base + std::string(8 - base.size(), ' ') + c.upload.substr(base.size())) {
      continue;
    }
    const std::uint16_t blocks = kept ? Blocks(upload.size()) : 0;
    dir_expected[at + kDirSizeOffset] = static_cast<char>(blocks & 0xFF);
    dir_expected[at + kDirSizeOffset + 1] = static_cast<char>(blocks >> 8);
    listed = true;
  }
  ASSERT_TRUE(listed) << "the fixture lists no record for " << c.upload;
  EXPECT_EQ(tree.ReadFile("UP/DIR1"), dir_expected) << evidence;

  // A virus lowers the uploader (SL 50, below the exempt level) to the configured levels.
  const std::string user_bytes = tree.ReadFile("BBS/GFILES/USER.LST").substr(kUserRecordSize);
  const UserRecord user = DecodeUserRecord(
      std::span(reinterpret_cast<const std::uint8_t*>(user_bytes.data()), user_bytes.size()));
  const int expected_level = c.fate == Fate::kVirus ? 1 : 50;
  EXPECT_EQ(user.SL, expected_level);
  EXPECT_EQ(user.DSL, expected_level);

  const std::string errors = tree.ReadFile("KELVANE/KELVANE.ERR");
  if (c.error_text.empty()) {
    EXPECT_EQ(errors, "") << evidence;
  } else {
    EXPECT_NE(errors.find(c.error_text), std::string::npos) << evidence;
  }
}

INSTANTIATE_TEST_SUITE_P(Uploads, StandInRunTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UploadCase>& info) {
                           return std::string(info.param.label);
                         });

// Two nodes at once in one upload area over the real stand-ins and ClamAV, round after round:
// the infected upload always quarantined (each under its own name), the clean one kept.
TEST_F(StandInRunTest, TwoNodesInOneAreaKeepEveryUpload) {
  const std::string infected = ZipWithInfectedZip(workshop);
  const std::string clean = CleanZip(workshop);
  ASSERT_FALSE(infected.empty());
  ASSERT_FALSE(clean.empty());
  const auto node = [&](const std::string& upload) {
    return ChildRun{
        KELVANE_BUILD_DIR "/kelvn690",
        {"0", "0", "1", "C:\\UP\\", upload, "DIR1"},
        {"KELVANE_DRIVES=" + drive.DrivesSpec() + ";D=" KELVANE_BUILD_DIR "/dosbin",
         "KELVANE_PATH=D:\\", "KELVANE_CLAMAV_DB=" + drive.HostPath("KELVANE/DB/KELVANE.HDB"),
         "KELVANE_TOOL_TIMEOUT=120", "TMPDIR=" + drive.Root('T'), "PATH=/usr/bin:/bin"},
        drive.HostPath("KELVANE")};
  };
  const std::vector<std::string> quarantine_names = {"GAMES.ZIP", "GAMES.001", "GAMES.002"};
  for (std::size_t round = 0; round < quarantine_names.size(); ++round) {
    drive.WriteFile("UP/GAMES.ZIP", infected);
    drive.WriteFile("UP/OTHER.ZIP", clean);
    const int first = StartChild(node("GAMES.ZIP"));
    const int second = StartChild(node("OTHER.ZIP"));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(AwaitChild(first), 24) << "round " << round << Evidence();
    EXPECT_EQ(AwaitChild(second), 0) << "round " << round << Evidence();
    EXPECT_FALSE(drive.Exists("UP/GAMES.ZIP")) << "round " << round;
    EXPECT_EQ(drive.ReadFile("UP/OTHER.ZIP"), clean) << "round " << round;
    for (std::size_t n = 0; n <= round; ++n) {
      EXPECT_EQ(drive.ReadFile("VIRUS/" + quarantine_names[n]), infected)
          << "round " << round << ", " << quarantine_names[n] << Evidence();
    }
    EXPECT_FALSE(drive.Exists("VIRUS/OTHER.ZIP")) << "round " << round;
    EXPECT_FALSE(drive.Exists("UP/$VSCAN$")) << "round " << round;
  }
}

// Member names an attacker chooses, through the real stand-ins: each arrives as a plain name
// in the work directory, the EICAR file hidden behind a leading dot is found, and nothing
// outside the work directory changes (another caller's upload, USER.LST).
class HostileNamesRunTest : public StandInRunTest {};

TEST_F(HostileNamesRunTest, MemberNamesNeverReachPathsOrCommandsAndHideNothing) {
  const std::string other_upload = "another caller's upload";
  drive.WriteFile("UP/OTHER.ZIP", other_upload);
  const std::string user_list = tree.ReadFile("BBS/GFILES/USER.LST");
  const std::string inner = MakeStoredZip({{"USER.LST", "not the board's user list"}});
  drive.WriteFile("UP/GAMES.ZIP", MakeStoredZip({{"A\\..\\..\\OTHER.ZIP", inner},
                                                 {"Y C:\\BBS\\GFILES X.ZIP", inner},
                                                 {"..\\README.TXT", "hello\r\n"},
                                                 {".E.COM", EicarTestFile()}}));

  const int exit_code = Scan("GAMES.ZIP", HostPath::kSet);
  EXPECT_EQ(exit_code, 24) << Evidence();

  EXPECT_EQ(drive.ReadFile("UP/OTHER.ZIP"), other_upload);
  // The uploader's levels are cut (his record changes), but the board's file is its own.
  const std::string user_list_after = tree.ReadFile("BBS/GFILES/USER.LST");
  EXPECT_EQ(user_list_after.size(), user_list.size());
  EXPECT_EQ(user_list_after.find("not the board's user list"), std::string::npos);
  EXPECT_FALSE(drive.Exists("UP/GAMES.ZIP"));
  EXPECT_FALSE(drive.ReadFile("VIRUS/GAMES.ZIP").empty());
  EXPECT_FALSE(drive.Exists("UP/$VSCAN$")) << "the work directory was left behind";
  EXPECT_EQ(Log().find("No Virus was detected in - GAMES.ZIP"), std::string::npos) << Evidence();
}

}  // namespace
}  // namespace kelvane::test
