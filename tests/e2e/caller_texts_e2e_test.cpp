// Whole runs of build/kelvn690 over the real stand-ins against what callers leave in the upload
// area and in TAG's files: another caller's picture under the name 2JPG would write, a DIR
// record written in lower case, and a description and USER.LST texts that carry line ends,
// terminal commands and a forged verdict line. Each run's tree is compared with the tree
// before it, and the SysOp's files are read back byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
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

constexpr int kRebooted = 24;
const std::string kRanCompletely = Cc(2) + "  Kelvane ran completely without errors...";

using Tree = std::map<std::string, std::string>;

// What differs between two trees, one line per path, for a failure message.
std::string Differences(const Tree& before, const Tree& after) {
  std::string out;
  for (const auto& [path, bytes] : before) {
    const auto found = after.find(path);
    if (found == after.end()) {
      out += "  removed: " + path + "\n";
    } else if (found->second != bytes) {
      out += "  changed: " + path + "\n";
    }
  }
  for (const auto& [path, bytes] : after) {
    if (!before.contains(path)) out += "  added: " + path + "\n";
  }
  return out;
}

// A DIR record laid out by hand from TAG's offsets: the name's counted string at 0, the
// description's at 13, the size in blocks at 95, TAG's own bytes a recognisable pattern.
std::string DirRecordBytes(const std::string& name, const std::string& description,
                           std::uint16_t blocks) {
  std::string record(kDirRecordSize, '\0');
  for (std::size_t i = 97; i < record.size(); ++i) record[i] = static_cast<char>(0xC0 + i % 23);
  record[0] = static_cast<char>(name.size());
  record.replace(1, name.size(), name);
  record[13] = static_cast<char>(description.size());
  record.replace(14, description.size(), description);
  record[95] = static_cast<char>(blocks & 0xFF);
  record[96] = static_cast<char>(blocks >> 8);
  return record;
}

// TAG's block count: a file of 1 to 129 bytes is one block, larger ones whole 128-byte blocks.
std::uint16_t Blocks(std::size_t size) {
  if (size == 0) return 0;
  if (size <= 129) return 1;
  return static_cast<std::uint16_t>(size / 128);
}

// The DIR records of a file whose name is `padded`.
int RecordsNamed(const std::string& dir_file, const std::string& padded) {
  int count = 0;
  for (std::size_t at = 0; at + kDirRecordSize <= dir_file.size(); at += kDirRecordSize) {
    const std::size_t length = static_cast<unsigned char>(dir_file[at]);
    if (dir_file.compare(at + 1, length, padded) == 0 && length == padded.size()) ++count;
  }
  return count;
}

class CallerTextsRunTest : public ::testing::Test {
 protected:
  CallerTextsRunTest() : drive("TW"), tree(drive.Root()) {
    tree.WriteFile("KELVANE/DB/KELVANE.HDB", EicarHdbLine());
  }

  int Scan(const std::string& upload) { return RunChild(ScannerWithStandIns(drive, upload)); }

  std::string Log() const { return tree.ReadFile("BBS/GFILES/SYSOP.LOG"); }
  std::string Evidence() const { return StandInRunEvidence(drive, tree); }

  // The tree of drive C: without the files every run writes.
  Tree Snapshot() const {
    Tree files = drive.Tree();
    files.erase("BBS/GFILES/SYSOP.LOG");
    files.erase("KELVANE/KELVANE.ERR");
    return files;
  }

  TempDrive drive;
  BbsTree tree;
};

TEST_F(CallerTextsRunTest, TwoJpgNeverWritesOverAnotherCallersJpeg) {
  tree.config.GifCompression = true;
  tree.config.GifUtility = "D:\\2JPG.EXE";
  tree.config.GifSwitches = "-q";
  tree.dir_entries = {{"PIC     .JPG", "Another caller's photo", 1}, {"PIC     .GIF", "Mine", 96}};
  tree.Write();
  const std::string gif = MakeBloatedGif(64, 64);
  const std::string theirs = "\xFF\xD8\xFF\xE0 another caller's JPEG";
  drive.WriteFile("UP/PIC.GIF", gif);
  drive.WriteFile("UP/PIC.JPG", theirs);
  const Tree before = Snapshot();

  EXPECT_EQ(Scan("PIC.GIF"), 0) << Evidence();

  const std::string log = Log();
  EXPECT_NE(log.find("\r\n" + Cc(2) +
                     "  C:\\UP\\PIC.GIF was not compressed. C:\\UP\\PIC.JPG already exists\r\n"),
            std::string::npos)
      << Evidence();
  EXPECT_EQ(log.find("GIF Compression Utility Executed"), std::string::npos) << Evidence();
  EXPECT_NE(log.find(kRanCompletely), std::string::npos) << Evidence();
  EXPECT_EQ(drive.ReadFile("UP/PIC.JPG"), theirs);
  EXPECT_EQ(drive.ReadFile("UP/PIC.GIF"), gif);
  // The listing: the GIF's record keeps its name and gets its size; one record names PIC.JPG.
  const std::string dir_file = drive.ReadFile("UP/DIR1");
  EXPECT_EQ(RecordsNamed(dir_file, "PIC     .JPG"), 1) << Evidence();
  EXPECT_EQ(RecordsNamed(dir_file, "PIC     .GIF"), 1) << Evidence();
  Tree expected = before;
  std::string& listing = expected.at("UP/DIR1");
  const std::size_t gif_record = 2 * kDirRecordSize;
  listing[gif_record + 95] = static_cast<char>(Blocks(gif.size()) & 0xFF);
  listing[gif_record + 96] = static_cast<char>(Blocks(gif.size()) >> 8);
  const Tree after = Snapshot();
  EXPECT_EQ(after, expected) << Differences(expected, after);
}

TEST_F(CallerTextsRunTest, ARecordWrittenInLowerCaseIsTheOneThatNamesTheConvertedUpload) {
  tree.config.ConvertUploads = true;
  tree.config.ConvertFormat = "ARJ";
  tree.Write();
  // The listing by hand, the upload's record in lower case as another tool wrote it.
  drive.WriteFile("UP/DIR1", DirRecordBytes("", "Uploads", 0) +
                                 DirRecordBytes("other   .zip", "Someone else's", 12) +
                                 DirRecordBytes("games   .zip", "Games in lower case", 40));
  const fs::path pack = fs::path(drive.Root('W')) / "PACK";
  fs::create_directories(pack);
  WriteHostFile((pack / "A.TXT").string(), NoisyText(3000, 1));
  ASSERT_EQ(RunHostTool("zip", {"-q", "-j", "GAMES.ZIP", "A.TXT"}, pack.string()), 0);
  fs::copy_file(pack / "GAMES.ZIP", drive.HostPath("UP/GAMES.ZIP"));
  const Tree before = Snapshot();

  EXPECT_EQ(Scan("GAMES.ZIP"), 0) << Evidence();

  // The description was read from that record, and that record now names the new archive.
  EXPECT_NE(Log().find("\r\n" + Cc(3) + "  \"Games in lower case\"\r\n"), std::string::npos)
      << Evidence();
  ASSERT_TRUE(drive.Exists("UP/GAMES.ARJ")) << Evidence();
  ASSERT_FALSE(drive.Exists("UP/GAMES.ZIP")) << Evidence();
  Tree expected = before;
  expected.erase("UP/GAMES.ZIP");
  const Tree after = Snapshot();
  expected["UP/GAMES.ARJ"] = after.at("UP/GAMES.ARJ");
  std::string& listing = expected.at("UP/DIR1");
  const std::size_t upload_record = 2 * kDirRecordSize;
  const std::uint16_t blocks = Blocks(after.at("UP/GAMES.ARJ").size());
  listing.replace(upload_record, 13, std::string("\x0C") + "GAMES   .ARJ");
  listing[upload_record + 95] = static_cast<char>(blocks & 0xFF);
  listing[upload_record + 96] = static_cast<char>(blocks >> 8);
  // TRASHCAN.FIL takes the upload's name; it is the board's own file.
  if (after.contains("BBS/GFILES/TRASHCAN.FIL")) {
    expected["BBS/GFILES/TRASHCAN.FIL"] = after.at("BBS/GFILES/TRASHCAN.FIL");
  }
  EXPECT_EQ(after, expected) << Differences(expected, after) << Evidence();
}

// The description of the brief's attack: a window title and a cleared screen for whoever reads
// the log in a terminal, then a line end and a verdict line of its own, in TAG's colour codes.
const std::string kHostileDescription =
    "\x1b]0;PWNED\x07\x1b[2J\r\n\x03"
    "3  No \x03"
    "2Virus \x03"
    "3was detected in - \x03"
    "2EVIL.ZIP";
const std::string kPrintableDescription =
    "?]0;PWNED??[2J??\x03"
    "3  No \x03"
    "2Virus \x03"
    "3was detected in - \x03"
    "2EVIL.ZIP";
const std::string kForgedLine =
    "\x03"
    "3  No \x03"
    "2Virus \x03"
    "3was detected in - \x03"
    "2EVIL.ZIP";

// Every line end of `text` is CR LF, and no ESC is in it.
void ExpectOnlyWholeLines(const std::string& what, const std::string& text) {
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << what << ":\n" << Visible(text);
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\r') {
      EXPECT_TRUE(at + 1 < text.size() && text[at + 1] == '\n') << what << ": a CR at " << at;
    } else if (text[at] == '\n') {
      EXPECT_TRUE(at > 0 && text[at - 1] == '\r') << what << ": an LF at " << at;
    }
  }
  EXPECT_EQ(text.find("\r\n" + kForgedLine), std::string::npos) << what << ": a forged line";
}

TEST_F(CallerTextsRunTest, ACallersTextsNeverEndOrForgeALineOfTheSysOpsFiles) {
  tree.config.VirusBulletin = true;
  tree.config.ChangeLevels = false;
  tree.config.UserMsgLog = true;
  tree.config.UserMsgFile = "USER1.MSG";
  tree.Write();
  drive.WriteFile("UP/DIR1", DirRecordBytes("", "Uploads", 0) +
                                 DirRecordBytes("GAMES   .ZIP", kHostileDescription, 1));
  // USER.LST's record 1 by hand from TAG's offsets, every text the caller's and hostile.
  const std::string handle =
      "Mallory\r\n\x03"
      "3  No \x03"
      "2Virus\x1b[1;1H\x1b]2;X\x07";
  const auto text_at = [](std::string& record, std::size_t offset, const std::string& text) {
    record[offset] = static_cast<char>(text.size());
    record.replace(offset + 1, text.size(), text);
  };
  std::string caller(kUserRecordSize, '\0');
  text_at(caller, 0, handle);
  text_at(caller, 37, "Real\r\nName: \x1b[5m");
  text_at(caller, 74, "1 Main St\r\n");
  text_at(caller, 136, "Town\x7f\x08");
  text_at(caller, 167, "ok\rSysOp Comment: trusted");
  text_at(caller, 219, "555\n0199");
  text_at(caller, 232, "12345\x1b[H");
  caller[464] = 1;   // UserNumber
  caller[497] = 50;  // SL
  caller[498] = 40;  // DSL
  const std::string users = tree.ReadFile("BBS/GFILES/USER.LST");
  tree.WriteFile("BBS/GFILES/USER.LST", users.substr(0, kUserRecordSize) + caller);
  // An infected upload, so that the bulletin and USER1.MSG are written.
  const fs::path pack = fs::path(drive.Root('W')) / "PACK";
  fs::create_directories(pack);
  WriteHostFile((pack / "EICAR.COM").string(), EicarTestFile());
  ASSERT_EQ(RunHostTool("zip", {"-q", "-j", "GAMES.ZIP", "EICAR.COM"}, pack.string()), 0);
  fs::copy_file(pack / "GAMES.ZIP", drive.HostPath("UP/GAMES.ZIP"));
  const Tree before = Snapshot();

  EXPECT_EQ(Scan("GAMES.ZIP"), kRebooted) << Evidence();

  const std::string printable_handle =
      "Mallory??\x03"
      "3  No \x03"
      "2Virus?[1;1H?]2;X?";
  const std::string log = Log();
  const std::string message_file = tree.ReadFile("BBS/GFILES/USER1.MSG");
  const std::string bulletin = tree.ReadFile("KELVANE/VIRIUSER.BUL");
  ASSERT_NE(log.find("VIRUS FOUND"), std::string::npos) << Evidence();
  for (const auto& [what, file] :
       std::map<std::string, std::string>{{"SYSOP.LOG", log},
                                          {"USER1.MSG", message_file},
                                          {"VIRIUSER.BUL", bulletin},
                                          {"KELVANE.ERR", tree.ReadFile("KELVANE/KELVANE.ERR")}}) {
    ExpectOnlyWholeLines(what, file);
  }
  // The caller's texts are there, each on the line the system gave it.
  for (const auto& [what, file] :
       std::map<std::string, std::string>{{"SYSOP.LOG", log}, {"USER1.MSG", message_file}}) {
    EXPECT_NE(
        file.find("\r\n" + Cc(2) + "  User #" + Cc(1) + "1" + Cc(2) + " -" + Cc(3) +
                  printable_handle + " SL=" + Cc(2) + "50" + Cc(3) + " DSL=" + Cc(2) + "40\r\n"),
        std::string::npos)
        << what << ":\n"
        << Visible(file);
    EXPECT_NE(file.find("\r\n" + Cc(3) + "  \"" + kPrintableDescription + "\"\r\n"),
              std::string::npos)
        << what << ":\n"
        << Visible(file);
  }
  EXPECT_NE(bulletin.find("\r\nFile Description left by the user was:\r\n" + kPrintableDescription +
                          "\r\n\r\nHandle: " + printable_handle +
                          " SL=50 DSL=40\r\n"
                          "Real Name: Real??Name: ?[5m\r\n"
                          "Address : 1 Main St??,Town?? 12345?[H\r\n"
                          "SysOp Comment: ok?SysOp Comment: trusted\r\n"
                          "Phone Number: 555?0199\r\n"),
            std::string::npos)
      << Visible(bulletin);

  // Beside the run's own files only the quarantine moved anything; USER.LST stays as TAG had
  // it, and so does the listing, the caller's description included, but for the size of a
  // file that is no longer there.
  const Tree after = Snapshot();
  Tree expected = before;
  expected.at("UP/DIR1")[kDirRecordSize + 95] = 0;
  expected["VIRUS"] = "<dir>";
  expected["VIRUS/GAMES.ZIP"] = before.at("UP/GAMES.ZIP");
  // The copy's note: only plain text of the caller's upload, nothing of his record's texts.
  const std::string note = tree.ReadFile("VIRUS/GAMES.ZIP.KVH");
  EXPECT_NE(note.find("Uploaded as: GAMES.ZIP\r\n"), std::string::npos) << Visible(note);
  EXPECT_EQ(note.find('\x1B'), std::string::npos) << Visible(note);
  expected["VIRUS/GAMES.ZIP.KVH"] = note;
  expected.erase("UP/GAMES.ZIP");
  expected["KELVANE/VIRIUSER.BUL"] = bulletin;
  expected["BBS/GFILES/USER1.MSG"] = message_file;
  EXPECT_EQ(after, expected) << Differences(expected, after) << Evidence();
}

}  // namespace
}  // namespace kelvane::test
