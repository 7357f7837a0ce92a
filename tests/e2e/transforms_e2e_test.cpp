// Whole scanner runs that change the upload: build/kelvn690 over the stand-ins of
// build/dosbin, with archives made by the real packers, read back by the real tools, and the
// DIR entry and TRASHCAN.FIL checked byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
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

// The closing log line each test expects last; ExpectLoggedRun looks for it after the others, so a
// run that stops early fails there.
const std::string kRanCompletely = Cc(2) + "  Kelvane ran completely without errors...";
const std::string kTrashCanBefore = "OLDFILE    Already here\r\n";
// The configured form of the line: in TRASHCAN.FIL the "^4" comes out as Cc(4) and the "~" as a
// BEL, which is what ExpectTrashCanLine compares with.
const std::string kTrashCanText = "^4Sorry, we have this file!~";

using Members = std::map<std::string, std::string>;

// The names are upper-case because Unpacked upper-cases whatever the tool writes, so that the two
// maps can be compared whole.
const Members kMembers = {{"A.TXT", NoisyText(3000, 1)}, {"B.TXT", "hello\r\n"}};

// The standard output of a host command (for the tools that print what they read back).
std::string OutputOf(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  // A pipe that can't be opened gives an empty string, and the exit status is dropped at pclose.
  // Callers therefore judge by the text alone, and quote paths themselves because the command goes
  // through a shell.
  if (pipe == nullptr) return out;
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) {
    out.append(block, got);
  }
  pclose(pipe);
  return out;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// TAG's block count: a file of 1 to 129 bytes is one block, larger ones whole 128-byte blocks.
std::uint16_t Blocks(std::size_t size) {
  if (size == 0) return 0;
  // Needed before the division, which would give 0 for 1 to 127 bytes.
  if (size <= 129) return 1;
  // The remainder is dropped: 300 bytes are 2 blocks, and 255 are still 1. The result is 16 bits
  // wide, so a file of 8388608 bytes (65536 blocks) would wrap to 0.
  return static_cast<std::uint16_t>(size / 128);
}

// A size as the GIF stage logs it: right-aligned in six characters at least.
std::string Width6(std::size_t size) {
  const std::string text = std::to_string(size);
  // The test comes before the subtraction because sizes are unsigned: a seven-digit size would
  // wrap instead of giving no padding. For example 1234 gets two blanks in front.
  return std::string(text.size() < 6 ? 6 - text.size() : 0, ' ') + text;
}

// The name as a DIR record holds it, the base filled to eight: "PIC.GIF" becomes "PIC     .GIF",
// 12 characters with a three-letter extension. A base longer than eight would wrap the unsigned
// count, so only 8.3 names may be passed.
std::string Padded(const std::string& name) {
  const std::string base = name.substr(0, name.find('.'));
  return base + std::string(8 - base.size(), ' ') + name.substr(base.size());
}

// The board, drive and checks shared by the runs. A test sets tree.config, puts the upload in UP,
// keeps DIR1 as it stands and calls Scan. Only then do the Expect helpers make sense, as they read
// what the run left on the drive.
class TransformRunTest : public ::testing::Test {
 protected:
  TransformRunTest() : drive("TW"), tree(drive.Root()) {
    // GAMES is listed under three extensions, so an update that matched on the base alone would
    // change the wrong record and fail the byte-for-byte check of DIR1.
    tree.dir_entries = {{"OTHER   .ZIP", "Someone else's", 12},
                        {"GAMES   .ZIP", "Some games", 99},
                        {"GAMES   .ARJ", "Arj games", 98},
                        {"GAMES   .LZH", "Lzh games", 97},
                        {"PIC     .GIF", "A picture", 96}};
    tree.config.TrashcanText = kTrashCanText;
    tree.WriteFile("BBS/GFILES/TRASHCAN.FIL", kTrashCanBefore);
    tree.WriteFile("KELVANE/DB/KELVANE.HDB", EicarHdbLine());
    tree.WriteFile("KELVANE/BBS_AD.TXT", "Call The Lumbrix!\r\n");
  }

  // Packs `members` with a real packer in a scratch directory of drive W: and returns the
  // archive's bytes.
  std::string Pack(const std::string& tool, std::vector<std::string> args,
                   const std::string& archive) {
    // The counter is shared with Unpacked, so each call gets a directory of its own (P1, then U2)
    // and no earlier files mix into the result.
    const fs::path dir = fs::path(drive.Root('W')) / ("P" + std::to_string(++packs_));
    fs::create_directories(dir);
    for (const auto& [name, bytes] : kMembers) {
      WriteHostFile(dir / name, bytes);
      // Members go last, after the options and the archive name, and as bare names, since the tool
      // runs inside their directory.
      args.push_back(name);
    }
    const int status = RunHostTool(tool, args, dir.string());
    const std::string bytes = ReadHostFile(dir / archive);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value. The caller goes on with whatever bytes were read.
    EXPECT_EQ(status, 0) << tool << " could not make " << archive;
    return bytes;
  }

  std::string MakeArchive(const std::string& name) {
    // The last three characters choose the packer, and a name that is neither ZIP nor ARJ goes to
    // jlha. A shorter name would make substr throw.
    const std::string kind = name.substr(name.size() - 3);
    if (kind == "ZIP") return Pack("zip", {"-q", "-j", name}, name);
    if (kind == "ARJ") return Pack("arj", {"a", "-y", name}, name);
    return Pack("jlha", {"a", name}, name);
  }

  // Runs the scanner on C:\UP\<upload> as TAG does, the stand-ins on drive D: as the only PATH.
  int Scan(const std::string& upload) {
    // Settings changed in tree.config reach the run through this write, so they must be made
    // before Scan. Tests that kept DIR1 beforehand have written the tree once already, and rely on
    // both writes giving the same DIR1.
    tree.Write();
    return RunChild(ScannerWithStandIns(drive, upload));
  }

  std::string Log() const { return tree.ReadFile("BBS/GFILES/SYSOP.LOG"); }

  std::string Evidence() const { return StandInRunEvidence(drive, tree); }

  // The run ended well, and the run's log holds `lines` in this order.
  void ExpectLoggedRun(int exit_code, const std::vector<std::string>& lines) {
    const std::string evidence = Evidence();
    EXPECT_EQ(exit_code, 0) << evidence;
    const std::string log = Log();
    std::size_t from = 0;
    for (const std::string& line : lines) {
      // The CR LF on both sides makes this a match of a whole line, not of a part of a longer one.
      const std::size_t at = log.find("\r\n" + line + "\r\n", from);
      ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << Visible(line) << evidence;
      // `at` is the CR LF before the line, so this lands on the CR LF after it, which then serves
      // as the one before the next line. With a 10-character line found at 100 the search goes on
      // at 112. Stepping past that CR LF would miss a line that follows directly.
      from = at + line.size() + 2;
    }
    EXPECT_EQ(tree.ReadFile("KELVANE/KELVANE.ERR"), "") << evidence;
    // Neither working directory may outlast the run, whether or not the upload was changed.
    EXPECT_FALSE(drive.Exists("UP/$VSCAN$"));
    EXPECT_FALSE(drive.Exists("UP/$CVT$"));
  }

  // The DIR record of `uploaded` now names `now` with its size; every other byte as before.
  void ExpectDirEntry(const std::string& dir_before, const std::string& uploaded,
                      const std::string& now) {
    std::string expected = dir_before;
    bool listed = false;
    // Taken from the file on the drive after the run. If `now` is missing, file_size throws and
    // the test fails here.
    const std::size_t size = fs::file_size(drive.HostPath("UP/" + now));
    // Starts at the second record, so the first one is expected back unchanged.
    for (std::size_t at = kDirRecordSize; at + kDirRecordSize <= expected.size();
         at += kDirRecordSize) {
      // Byte 0 of a record is the length of the name, and the name itself starts at byte 1.
      if (expected.compare(at + 1, 12, Padded(uploaded)) != 0) continue;
      const std::string padded = Padded(now);
      expected[at] = static_cast<char>(padded.size());
      expected.replace(at + 1, padded.size(), padded);
      // The block count is stored low byte first: 300 bytes are 2 blocks, written as 2 and 0, and
      // 256 blocks as 0 and 1.
      expected[at + 95] = static_cast<char>(Blocks(size) & 0xFF);
      expected[at + 96] = static_cast<char>(Blocks(size) >> 8);
      listed = true;
    }
    // Without this a name that DIR1 never held would leave `expected` unchanged and could pass for
    // an untouched listing.
    ASSERT_TRUE(listed) << uploaded;
    EXPECT_EQ(tree.ReadFile("UP/DIR1"), expected) << Evidence();
  }

  // TRASHCAN.FIL got exactly the one line of the upload's base.
  void ExpectTrashCanLine(const std::string& base) {
    // The whole file is compared, so the old line must survive and a second added line would fail
    // too. The base is filled to eight and three blanks follow: "GAMES" is followed by six in all.
    EXPECT_EQ(tree.ReadFile("BBS/GFILES/TRASHCAN.FIL"),
              kTrashCanBefore + base + std::string(8 - base.size(), ' ') + "   " + Cc(4) +
                  "Sorry, we have this file!\a\r\n");
  }

  // The members of a host archive, as the real tool unpacks them, by upper-case name.
  Members Unpacked(const std::string& archive) {
    const fs::path dir = fs::path(drive.Root('W')) / ("U" + std::to_string(++packs_));
    fs::create_directories(dir);
    const std::string path = drive.HostPath("UP/" + archive);
    const std::string kind = archive.substr(archive.size() - 3);
    if (kind == "ZIP") {
      // The tool's own integrity test comes first, so a damaged archive is reported as such and
      // not just as differing members.
      EXPECT_EQ(RunHostTool("unzip", {"-tq", path}, dir.string()), 0) << archive;
      EXPECT_EQ(RunHostTool("unzip", {"-qq", path}, dir.string()), 0) << archive;
    } else if (kind == "ARJ") {
      EXPECT_EQ(RunHostTool("arj", {"t", path}, dir.string()), 0) << archive;
      EXPECT_EQ(RunHostTool("arj", {"e", "-y", path}, dir.string()), 0) << archive;
    } else {
      EXPECT_EQ(RunHostTool("lhasa", {"t", path}, dir.string()), 0) << archive;
      EXPECT_EQ(RunHostTool("lhasa", {"x", path}, dir.string()), 0) << archive;
    }
    Members members;
    for (const auto& entry : fs::directory_iterator(dir)) {
      // Tools may write names in either case, and kMembers holds upper-case ones.
      members[Upper(entry.path().filename().string())] = ReadHostFile(entry.path());
    }
    return members;
  }

  // Must stay declared before `tree`, which is built from drive.Root(): members are initialised in
  // the order of declaration.
  TempDrive drive;
  BbsTree tree;

 private:
  int packs_ = 0;
};

// One conversion to try: the uploaded name, the ConvertFormat setting, and the name expected
// afterwards. The extension of `converted` has to agree with `format`.
struct Conversion {
  std::string upload;
  std::string format;
  std::string converted;
};

class ConversionRunTest : public TransformRunTest,
                          public ::testing::WithParamInterface<Conversion> {};

// The members are compared after a round trip through the real tools, because the new archive's
// own bytes depend on the packer.
TEST_P(ConversionRunTest, TheUploadIsRepackedSoundWithTheSameFilesAndListedUnderItsNewName) {
  const Conversion& c = GetParam();
  tree.config.ConvertUploads = true;
  tree.config.ConvertFormat = c.format;
  const std::string upload = MakeArchive(c.upload);
  ASSERT_FALSE(upload.empty());
  drive.WriteFile("UP/" + c.upload, upload);
  // The comma writes the tree first, so that DIR1 exists when it is read. It has to be kept before
  // Scan, which changes it.
  const std::string dir_before = (tree.Write(), tree.ReadFile("UP/DIR1"));

  const int exit_code = Scan(c.upload);

  // The order matters: the deletion may be logged only after the conversion, or an upload could be
  // lost without its replacement.
  ExpectLoggedRun(exit_code, {Cc(9) + "  Kel" + Cc(7) + "vane " + Cc(1) + "Converted " + Cc(3) +
                                  c.upload + Cc(9) + " To " + Cc(3) + c.format + " Format!",
                              "  C:\\UP\\" + c.upload + " Deleted", kRanCompletely});
  EXPECT_FALSE(drive.Exists("UP/" + c.upload)) << Evidence();
  EXPECT_EQ(Unpacked(c.converted), kMembers) << Evidence();
  ExpectDirEntry(dir_before, c.upload, c.converted);
  // The trash can line holds the base without an extension, so it is the same for every format.
  ExpectTrashCanLine("GAMES");
}

INSTANTIATE_TEST_SUITE_P(Formats, ConversionRunTest,
                         ::testing::Values(Conversion{"GAMES.ZIP", "ARJ", "GAMES.ARJ"},
                                           Conversion{"GAMES.ZIP", "LZH", "GAMES.LZH"},
                                           Conversion{"GAMES.ARJ", "ZIP", "GAMES.ZIP"},
                                           Conversion{"GAMES.LZH", "ARJ", "GAMES.ARJ"}),
                         [](const ::testing::TestParamInfo<Conversion>& info) {
                           // Gives names such as ZIPToARJ. The 6 skips "GAMES.", so an upload with
                           // a base of another length would need another offset, and two equal
                           // names would be refused by GoogleTest.
                           return info.param.upload.substr(6) + "To" + info.param.format;
                         });

TEST_F(TransformRunTest, AnExistingArchiveOfTheNewNameIsLeftAloneAndSoIsTheUpload) {
  tree.config.ConvertUploads = true;
  tree.config.ConvertFormat = "ARJ";
  const std::string upload = MakeArchive("GAMES.ZIP");
  drive.WriteFile("UP/GAMES.ZIP", upload);
  // Not a real archive, just bytes that would show if the conversion wrote over them.
  drive.WriteFile("UP/GAMES.ARJ", "another caller's archive");
  const std::string dir_before = (tree.Write(), tree.ReadFile("UP/DIR1"));

  const int exit_code = Scan("GAMES.ZIP");

  ExpectLoggedRun(exit_code, {Cc(2) + "  C:\\UP\\GAMES.ZIP was not converted. C:\\UP\\GAMES.ARJ "
                                      "already exists",
                              kRanCompletely});
  EXPECT_EQ(drive.ReadFile("UP/GAMES.ZIP"), upload);
  EXPECT_EQ(drive.ReadFile("UP/GAMES.ARJ"), "another caller's archive");
  // The same name on both sides means that the record must keep its name, and only the block count
  // is worked out anew.
  ExpectDirEntry(dir_before, "GAMES.ZIP", "GAMES.ZIP");
}

TEST_F(TransformRunTest, ZnWritesTheBoardsZipCommentThatUnzipReadsBack) {
  tree.config.ZipComments = true;
  tree.config.ZipCommentProgram = "D:\\ZN.EXE";
  tree.config.ZipCommentSwitches = "-zC:\\KELVANE\\BBS_AD.TXT";
  tree.WriteFile("KELVANE/COMNTDIR.LST", "c:\\up\\\r\n");
  drive.WriteFile("UP/GAMES.ZIP", MakeArchive("GAMES.ZIP"));
  const std::string dir_before = (tree.Write(), tree.ReadFile("UP/DIR1"));

  const int exit_code = Scan("GAMES.ZIP");

  ExpectLoggedRun(exit_code, {Cc(9) + "  ZIPLogo successfully added to " + Cc(2) + "GAMES.ZIP",
                              kRanCompletely});
  const std::string read_back = OutputOf("unzip -z '" + drive.HostPath("UP/GAMES.ZIP") + "'");
  // The leading newline asks for the comment at the start of a line of unzip's output.
  EXPECT_NE(read_back.find("\nCall The Lumbrix!"), std::string::npos) << read_back;
  // ZN.EXE puts the file's bytes into the end record as they are, CR LF included.
  const std::string zip = drive.ReadFile("UP/GAMES.ZIP");
  // Searched from the back, since the end record is the last structure in a ZIP file.
  const std::size_t end_record = zip.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end_record, std::string::npos);
  // The end record has 22 fixed bytes and the comment follows them. Taking everything up to the
  // end of the file also proves that nothing comes after it.
  EXPECT_EQ(zip.substr(end_record + 22), "Call The Lumbrix!\r\n");
  EXPECT_EQ(Unpacked("GAMES.ZIP"), kMembers);
  ExpectDirEntry(dir_before, "GAMES.ZIP", "GAMES.ZIP");
}

TEST_F(TransformRunTest, TheUploadDirectorysOwnArjCommentIsWhatArjReadsBack) {
  tree.config.ArjComments = true;
  tree.config.ArjCommentFile = "BBS_AD.TXT";
  tree.WriteFile("KELVANE/COMNTDIR.LST", "C:\\UP\\\r\n");
  // The fixture has put another BBS_AD.TXT, with other text, in KELVANE. Finding this text in the
  // archive shows that the copy beside the upload was preferred.
  drive.WriteFile("UP/BBS_AD.TXT", "Upload area ad\r\n");
  drive.WriteFile("UP/GAMES.ARJ", MakeArchive("GAMES.ARJ"));
  const std::string dir_before = (tree.Write(), tree.ReadFile("UP/DIR1"));

  const int exit_code = Scan("GAMES.ARJ");

  ExpectLoggedRun(exit_code, {Cc(9) + "  ARJLogo successfully added to " + Cc(2) + "GAMES.ARJ",
                              kRanCompletely});
  const std::string listing = OutputOf("arj v '" + drive.HostPath("UP/GAMES.ARJ") + "'");
  EXPECT_NE(listing.find("\nUpload area ad"), std::string::npos) << listing;
  EXPECT_EQ(Unpacked("GAMES.ARJ"), kMembers);
  ExpectDirEntry(dir_before, "GAMES.ARJ", "GAMES.ARJ");
}

TEST_F(TransformRunTest, GifliteMakesTheGifSmallerAndTheLogSaysByHowMuch) {
  tree.config.GifCompression = true;
  tree.config.GifUtility = "D:\\GIFLITE.EXE";
  tree.config.GifSwitches = "-q";
  const std::string gif = MakeBloatedGif(40, 30);
  drive.WriteFile("UP/PIC.GIF", gif);
  const std::string dir_before = (tree.Write(), tree.ReadFile("UP/DIR1"));

  const int exit_code = Scan("PIC.GIF");

  const std::string smaller = drive.ReadFile("UP/PIC.GIF");
  // Fatal, because the log line expected below is the one for a file that shrank.
  ASSERT_LT(smaller.size(), gif.size()) << Evidence();
  // The four characters shared by the GIF87a and GIF89a signatures.
  EXPECT_EQ(smaller.substr(0, 4), "GIF8");
  ExpectLoggedRun(exit_code, {Cc(1) + "  GIF Compression Utility Executed on " + Cc(2) + "PIC.GIF",
                              "  " + Cc(2) + "PIC.GIF" + Cc(4) + " Compressed from " + Cc(4) +
                                  Width6(gif.size()) + Cc(0) + " bytes " + Cc(4) + "To " + Cc(2) +
                                  Width6(smaller.size()) + Cc(0) + " bytes",
                              kRanCompletely});
  ExpectDirEntry(dir_before, "PIC.GIF", "PIC.GIF");
  ExpectTrashCanLine("PIC");
}

TEST_F(TransformRunTest, TwoJpgTurnsTheGifIntoAJpegThatTheListingNames) {
  tree.config.GifCompression = true;
  tree.config.GifUtility = "D:\\2JPG.EXE";
  tree.config.GifSwitches = "-q";
  const std::string gif = MakeBloatedGif(64, 64);
  drive.WriteFile("UP/PIC.GIF", gif);
  const std::string dir_before = (tree.Write(), tree.ReadFile("UP/DIR1"));

  const int exit_code = Scan("PIC.GIF");

  const std::string jpeg = drive.ReadFile("UP/PIC.JPG");
  // Also catches a JPEG that was never made, before its first bytes are looked at.
  ASSERT_GE(jpeg.size(), 3u) << Evidence();
  EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  // The GIF stays beside the JPEG with its bytes unchanged, although the listing moves to the new
  // name.
  EXPECT_EQ(drive.ReadFile("UP/PIC.GIF"), gif);
  // The encoder decides the JPEG's size, so the test accepts either outcome but demands the log
  // line that fits it. An equal size counts as not compressed.
  const std::string size_line = jpeg.size() < gif.size()
                                    ? "  " + Cc(2) + "PIC.JPG" + Cc(4) + " Compressed from " +
                                          Cc(4) + Width6(gif.size()) + Cc(0) + " bytes " + Cc(4) +
                                          "To " + Cc(2) + Width6(jpeg.size()) + Cc(0) + " bytes"
                                    : Cc(4) + "  Unable to Compress " + Cc(2) + "PIC.JPG" + Cc(4) +
                                          " File may already be compressed";
  ExpectLoggedRun(exit_code, {Cc(1) + "  GIF Compression Utility Executed on " + Cc(2) + "PIC.GIF",
                              size_line, kRanCompletely});
  ExpectDirEntry(dir_before, "PIC.GIF", "PIC.JPG");
  ExpectTrashCanLine("PIC");
}

}  // namespace
}  // namespace kelvane::test

namespace kelvane::test {
namespace {

// The unpacking for a repack is flat: an archive whose members live in folders, or two of one
// name, would come back holding other names, and the original would be gone.
TEST_F(TransformRunTest, AnArchiveWithFoldersIsNotConvertedAndStaysAsItWas) {
  tree.config.ConvertUploads = true;
  tree.config.ConvertFormat = "ARJ";
  const fs::path src = fs::path(drive.Root('W')) / "FOLDERS";
  fs::create_directories(src / "a");
  fs::create_directories(src / "b");
  // Both members have the same file name, so unpacked into one directory the second would replace
  // the first.
  WriteHostFile((src / "a" / "GAME.EXE").string(), "first game");
  WriteHostFile((src / "b" / "GAME.EXE").string(), "second game");
  // -r keeps the folder names in the archive, where MakeArchive's -j would drop them and leave
  // nothing to refuse.
  ASSERT_EQ(RunHostTool("zip", {"-q", "-r", (src / "GAMES.ZIP").string(), "a", "b"}, src.string()),
            0);
  const std::string upload = ReadHostFile((src / "GAMES.ZIP").string());
  drive.WriteFile("UP/GAMES.ZIP", upload);
  const std::string dir_before = (tree.Write(), tree.ReadFile("UP/DIR1"));

  const int exit_code = Scan("GAMES.ZIP");

  ExpectLoggedRun(exit_code, {Cc(2) + "  C:\\UP\\GAMES.ZIP was not converted. Its member "
                                      "a/GAME.EXE would not keep its folder or name",
                              kRanCompletely});
  EXPECT_EQ(drive.ReadFile("UP/GAMES.ZIP"), upload);
  // The refusal must come without leaving a new archive behind.
  EXPECT_FALSE(drive.Exists("UP/GAMES.ARJ"));
  ExpectDirEntry(dir_before, "GAMES.ZIP", "GAMES.ZIP");
}

}  // namespace
}  // namespace kelvane::test
