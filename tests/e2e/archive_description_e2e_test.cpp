// Whole scanner runs with KELVANE_DIZ: archives made by the real packers that carry their own
// description, build/kelvn690 over the stand-ins, and the upload's DIR record compared byte
// for byte with the record it must hold afterwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/tag_records.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/log_text.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

using Members = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kDescriptionAt = 13;
constexpr std::size_t kDescriptionWidth = 82;
constexpr std::size_t kSizeAt = 95;
constexpr std::size_t kUploadRecord = 2;
const std::string kUploaderWords = "Uploader's words";
const std::string kReadme = "Read me first.\r\n";

// A DIR record built from the offsets: the counted name, the counted description with bytes
// of an older, longer one behind its length, a size, and TAG's own bytes in a pattern, so that
// any byte the scanner should not touch and does shows up.
std::string DirRecordBytes(const std::string& padded_name, const std::string& description,
                           std::uint16_t blocks, std::uint8_t seed) {
  std::string record(kDirRecordSize, '\0');
  record[0] = static_cast<char>(padded_name.size());
  record.replace(1, padded_name.size(), padded_name);
  const std::string older(kDescriptionWidth - 1, '#');
  record.replace(kDescriptionAt + 1, older.size(), older);
  record[kDescriptionAt] = static_cast<char>(description.size());
  record.replace(kDescriptionAt + 1, description.size(), description);
  record[kSizeAt] = static_cast<char>(blocks & 0xFF);
  record[kSizeAt + 1] = static_cast<char>(blocks >> 8);
  for (std::size_t at = kSizeAt + 2; at < kDirRecordSize; ++at) {
    record[at] = static_cast<char>((at * 37 + seed) & 0xFF);
  }
  return record;
}

// TAG's block count of a file of `size` bytes.
std::uint16_t Blocks(std::size_t size) {
  if (size == 0) return 0;
  if (size <= 129) return 1;
  return static_cast<std::uint16_t>(size / 128);
}

std::string RandomBytes(std::size_t size) {
  std::mt19937 random(690);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// ANSI art as art groups put it in their FILE_ID.DIZ: CP437 boxes, colours, cursor moves for
// blanks, and a trailer after the Ctrl-Z.
const std::string kArtDiz = std::string(
                                "\x1B[0;1;33m\xC9\xCD\xCD\xCD\xBB\x1B[0m\r\n"
                                "\x1B[44m\xBA\x1B[5C\x1B[1mMEGA GAME\x1B[0m \xBA\r\n"
                                "\xC8\xCD\xCD\xCD\xBC\r\n\x1A"
                                "SAUCE00") +
                            std::string("\0\0\x01\x02", 4);
const std::string kArtClean = "\xC9\xCD\xCD\xCD\xBB \xBA MEGA GAME \xBA \xC8\xCD\xCD\xCD\xBC";

class ArchiveDescriptionRunTest : public ::testing::Test {
 protected:
  ArchiveDescriptionRunTest() : drive("TW"), tree(drive.Root()) {
    tree.WriteFile("KELVANE/DB/KELVANE.HDB", EicarHdbLine());
  }

  // Packs `members` (paths with "/" make folders) with the real packer for `upload`'s
  // extension in a scratch directory of drive W: and puts the archive in C:\UP.
  void PutArchive(const std::string& upload, const Members& members) {
    const fs::path dir = fs::path(drive.Root('W')) / "PACK";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : members) {
      fs::create_directories((dir / path).parent_path());
      WriteHostFile(dir / path, bytes);
      paths.push_back(path);
    }
    const std::string kind = upload.substr(upload.size() - 3);
    std::vector<std::string> args;
    std::string tool;
    if (kind == "ZIP") {
      tool = "zip";
      args = {"-q"};
    } else if (kind == "ARJ") {
      tool = "arj";
      args = {"a", "-y"};
    } else {
      tool = "jlha";
      args = {"a"};
    }
    args.push_back(upload);
    args.insert(args.end(), paths.begin(), paths.end());
    ASSERT_EQ(RunHostTool(tool, args, dir.string()), 0) << tool << " could not make " << upload;
    archive = ReadHostFile(dir / upload);
    ASSERT_FALSE(archive.empty());
    drive.WriteFile("UP/" + upload, archive);
  }

  // Runs the scanner on C:\UP\<upload> with KELVANE_DIZ as given (unset for nullopt), after
  // writing a DIR1 whose record 2 is the upload's with `uploader` as its description.
  int Scan(const std::string& upload, const std::optional<std::string>& setting,
           const std::string& uploader) {
    tree.Write();
    // Each run's log and error file on their own, for the cases of one test.
    fs::remove(tree.HostPath("BBS/GFILES/SYSOP.LOG"));
    fs::remove(tree.HostPath("KELVANE/KELVANE.ERR"));
    const std::string padded = PaddedName(upload);
    dir_before = DirRecordBytes("", "Files of the area", 0, 1) +
                 DirRecordBytes("OTHER   .ZIP", "Someone else's", 12, 2) +
                 DirRecordBytes(padded, uploader, 99, 3) +
                 DirRecordBytes("LAST    .ARJ", "The last one", 7, 4);
    tree.WriteFile("UP/DIR1", dir_before);
    ChildRun run = ScannerWithStandIns(drive, upload);
    if (setting) run.env.push_back("KELVANE_DIZ=" + *setting);
    return RunChild(run);
  }

  static std::string PaddedName(const std::string& name) {
    const std::string base = name.substr(0, name.find('.'));
    return base + std::string(8 - base.size(), ' ') + name.substr(base.size());
  }

  std::string Log() const { return tree.ReadFile("BBS/GFILES/SYSOP.LOG"); }
  std::string Evidence() const { return StandInRunEvidence(drive, tree); }
  std::string Record(const std::string& dir, std::size_t n) const {
    return dir.substr(n * kDirRecordSize, kDirRecordSize);
  }

  // The run ended well; the DIR file is as before except for the upload's record, which has
  // its size recomputed and, when `description` is given, that description (new length and
  // text, every other byte as before); the log says where it came from.
  void ExpectListed(int exit_code, const std::optional<std::string>& description,
                    const std::string& source = "FILE_ID.DIZ") {
    const std::string evidence = Evidence();
    EXPECT_EQ(exit_code, 0) << evidence;
    std::string expected = dir_before;
    std::string record = Record(dir_before, kUploadRecord);
    const std::uint16_t blocks = Blocks(archive.size());
    record[kSizeAt] = static_cast<char>(blocks & 0xFF);
    record[kSizeAt + 1] = static_cast<char>(blocks >> 8);
    if (description) {
      record[kDescriptionAt] = static_cast<char>(description->size());
      record.replace(kDescriptionAt + 1, description->size(), *description);
    }
    expected.replace(kUploadRecord * kDirRecordSize, kDirRecordSize, record);
    const std::string dir_after = tree.ReadFile("UP/DIR1");
    ASSERT_EQ(dir_after.size(), dir_before.size()) << evidence;
    EXPECT_EQ(Visible(Record(dir_after, kUploadRecord)), Visible(record)) << evidence;
    EXPECT_EQ(dir_after, expected) << evidence;
    const std::string taken = Cc(3) + "  Description taken from ";
    if (description) {
      EXPECT_NE(Log().find("\r\n" + taken + source + ": \"" + *description + "\"\r\n"),
                std::string::npos)
          << evidence;
    } else {
      EXPECT_EQ(Log().find(taken), std::string::npos) << evidence;
    }
    EXPECT_EQ(tree.ReadFile("KELVANE/KELVANE.ERR"), "") << evidence;
    EXPECT_FALSE(drive.Exists("UP/$VSCAN$"));
  }

  // Neither the description nor TAG's bytes of the upload's record changed, whatever became of
  // the upload, and the log does not say that a description was taken.
  void ExpectDescriptionKept() {
    const std::string evidence = Evidence();
    const std::string dir_after = tree.ReadFile("UP/DIR1");
    ASSERT_EQ(dir_after.size(), dir_before.size()) << evidence;
    const std::string before = Record(dir_before, kUploadRecord);
    const std::string after = Record(dir_after, kUploadRecord);
    EXPECT_EQ(Visible(after.substr(kDescriptionAt, kDescriptionWidth)),
              Visible(before.substr(kDescriptionAt, kDescriptionWidth)))
        << evidence;
    EXPECT_EQ(after.substr(kSizeAt + 2), before.substr(kSizeAt + 2)) << evidence;
    EXPECT_EQ(Log().find("Description taken from"), std::string::npos) << evidence;
  }

  TempDrive drive;
  BbsTree tree;
  std::string archive;
  std::string dir_before;
};

// One archive's members and what the record's description must be afterwards (nullopt: the
// uploader's, untouched), with the file it came from.
struct DizCase {
  std::string label;
  Members members;
  std::optional<std::string> description;
  std::string source = "FILE_ID.DIZ";
};

// Names the case in a failure message, never its bytes.
void PrintTo(const DizCase& c, std::ostream* out) {
  *out << c.label;
}

const DizCase kDizCases[] = {
    {"Plain",
     {{"README.TXT", kReadme}, {"FILE_ID.DIZ", "Best game of the year\r\n  Version 2.1\r\n"}},
     "Best game of the year Version 2.1"},
    {"ArtAndAnsi", {{"README.TXT", kReadme}, {"FILE_ID.DIZ", kArtDiz}}, kArtClean},
    {"DescSdi",
     {{"README.TXT", kReadme}, {"DESC.SDI", "An older kind of description"}},
     "An older kind of description",
     "DESC.SDI"},
    {"FileIdDizBeforeDescSdi",
     {{"DESC.SDI", "From DESC.SDI"}, {"FILE_ID.DIZ", "From FILE_ID.DIZ"}},
     "From FILE_ID.DIZ"},
    {"LongTextCut",
     {{"FILE_ID.DIZ",
       "The quick brown fox jumps over the lazy dog, then over the lazy cat,\r\n"
       "and then over the moon."}},
     "The quick brown fox jumps over the lazy dog, then over the lazy cat, and th"},
    {"EmptyFileIdDiz", {{"README.TXT", kReadme}, {"FILE_ID.DIZ", ""}}, std::nullopt},
    {"EmptyFileIdDizThenDescSdi",
     {{"FILE_ID.DIZ", ""}, {"DESC.SDI", "From DESC.SDI"}},
     "From DESC.SDI",
     "DESC.SDI"},
    {"EmptyDescSdi", {{"README.TXT", kReadme}, {"DESC.SDI", ""}}, std::nullopt},
    {"MegabyteOfBinary",
     {{"README.TXT", kReadme}, {"FILE_ID.DIZ", RandomBytes(1 << 20)}},
     std::nullopt},
    {"SmallBinary", {{"README.TXT", kReadme}, {"DESC.SDI", RandomBytes(2000)}}, std::nullopt},
    {"InAFolder",
     {{"README.TXT", kReadme},
      {"DOCS/FILE_ID.DIZ", "Describes the docs"},
      {"DOCS/DESC.SDI", "Describes the docs too"}},
     std::nullopt},
};

class DizArchiveRunTest : public ArchiveDescriptionRunTest,
                          public ::testing::WithParamInterface<std::pair<std::string, DizCase>> {};

TEST_P(DizArchiveRunTest, TheRecordGetsTheCleanedTopLevelDescriptionOrKeepsTheUploaders) {
  const auto& [upload, c] = GetParam();
  PutArchive(upload, c.members);

  const int exit_code = Scan(upload, "always", kUploaderWords);

  ExpectListed(exit_code, c.description, c.source);
}

std::vector<std::pair<std::string, DizCase>> AllArchives() {
  std::vector<std::pair<std::string, DizCase>> cases;
  for (const char* upload : {"GAMES.ZIP", "GAMES.ARJ", "GAMES.LZH"}) {
    for (const DizCase& c : kDizCases) cases.emplace_back(upload, c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Packers, DizArchiveRunTest, ::testing::ValuesIn(AllArchives()),
                         [](const ::testing::TestParamInfo<std::pair<std::string, DizCase>>& info) {
                           return info.param.first.substr(6) + "_" + info.param.second.label;
                         });

TEST_F(ArchiveDescriptionRunTest, EmptyFillsOnlyABlankDescriptionAndAlwaysReplacesAny) {
  struct Case {
    std::optional<std::string> setting;
    std::string uploader;
    bool taken;
  } cases[] = {
      {"empty", kUploaderWords, false},
      {"empty", "", true},
      {"empty", "    ", true},
      {"always", kUploaderWords, true},
      {"always", "", true},
      {std::nullopt, "", false},
      {"ALWAYS", "", false},
      {"sometimes", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unset)") + " / \"" + c.uploader + "\"");
    PutArchive("GAMES.ZIP", {{"README.TXT", kReadme}, {"FILE_ID.DIZ", "The archive's words"}});

    const int exit_code = Scan("GAMES.ZIP", c.setting, c.uploader);

    ExpectListed(exit_code,
                 c.taken ? std::optional<std::string>("The archive's words") : std::nullopt);
    const std::string unknown = Cc(7) + "  KELVANE_DIZ=" + c.setting.value_or("") +
                                " is neither empty nor always: no description is taken from "
                                "archives\r\n";
    const bool known = !c.setting || *c.setting == "empty" || *c.setting == "always";
    EXPECT_EQ(Log().find(unknown) != std::string::npos, !known) << Visible(Log());
  }
}

TEST_F(ArchiveDescriptionRunTest, AConvertedUploadIsListedUnderItsNewNameWithTheDescription) {
  tree.config.ConvertUploads = true;
  tree.config.ConvertFormat = "ARJ";
  PutArchive("GAMES.ZIP", {{"README.TXT", kReadme}, {"FILE_ID.DIZ", "Converted, described"}});

  const int exit_code = Scan("GAMES.ZIP", "always", kUploaderWords);

  EXPECT_EQ(exit_code, 0) << Evidence();
  const std::string converted = drive.ReadFile("UP/GAMES.ARJ");
  ASSERT_FALSE(converted.empty()) << Evidence();
  std::string record = Record(dir_before, kUploadRecord);
  record.replace(1, 12, PaddedName("GAMES.ARJ"));
  const std::uint16_t blocks = Blocks(converted.size());
  record[kSizeAt] = static_cast<char>(blocks & 0xFF);
  record[kSizeAt + 1] = static_cast<char>(blocks >> 8);
  const std::string description = "Converted, described";
  record[kDescriptionAt] = static_cast<char>(description.size());
  record.replace(kDescriptionAt + 1, description.size(), description);
  std::string expected = dir_before;
  expected.replace(kUploadRecord * kDirRecordSize, kDirRecordSize, record);
  EXPECT_EQ(tree.ReadFile("UP/DIR1"), expected) << Evidence();
}

TEST_F(ArchiveDescriptionRunTest, AnInfectedUploadNeverGetsItsArchivesDescription) {
  PutArchive("GAMES.ZIP", {{"FILE_ID.DIZ", "Totally safe"}, {"GAME.COM", EicarTestFile()}});

  const int exit_code = Scan("GAMES.ZIP", "always", "");

  EXPECT_NE(exit_code, 0) << Evidence();
  EXPECT_NE(Log().find("Virus"), std::string::npos) << Evidence();
  ExpectDescriptionKept();
}

TEST_F(ArchiveDescriptionRunTest, AnUnverifiedUploadNeverGetsItsArchivesDescription) {
  // The encrypted member cannot be scanned; the description file beside it is plain.
  PutArchive("GAMES.ZIP", {{"FILE_ID.DIZ", "Totally safe"}});
  const fs::path pack = fs::path(drive.Root('W')) / "PACK";
  WriteHostFile(pack / "GAME.EXE", "MZ secret");
  ASSERT_EQ(RunHostTool("zip", {"-q", "-P", "secret", "GAMES.ZIP", "GAME.EXE"}, pack.string()), 0);
  archive = ReadHostFile(pack / "GAMES.ZIP");
  drive.WriteFile("UP/GAMES.ZIP", archive);

  const int exit_code = Scan("GAMES.ZIP", "always", "");

  EXPECT_EQ(exit_code, 3) << Evidence();
  ExpectHeld(drive, "UP", "GAMES.ZIP", archive);
  ExpectDescriptionKept();
}

}  // namespace
}  // namespace kelvane::test
