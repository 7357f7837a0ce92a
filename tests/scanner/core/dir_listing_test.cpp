/*
 * Checks how an upload's record in TAG's DIR file is found, how its description reaches the run
 * and the log, and how its name and size are written back. Beyond the name helpers, the cases work
 * on a temporary drive: they start a run, put records into UP/DIR1, call ReadDirEntry or
 * UpdateDirEntry with the run's own fields, and compare file bytes, log, screen and flags. Record
 * 0 is the area's header, so uploads start at record 1. A DIR file that cannot be opened ends the
 * run in the read by a thrown ProcessEnd, while the update returns false with RunOk cleared.
 */
#include "scanner/core/dir_listing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/tag_records.h"
#include "scanner/core/process_end.h"
#include "tests/support/scanner/scanner_fixture.h"

namespace kelvane::scanner {
namespace {

using test::ScannerFixture;
using test::TreeDirEntry;

// The tests read these from column 4 of the row the stage began on: 0x17 after success, 0x14 after
// a failed read, and 0x9E still standing when the update finds no record.
constexpr std::uint8_t kLabelRunning = 0x9E;
constexpr std::uint8_t kLabelDone = 0x17;
constexpr std::uint8_t kLabelFailed = 0x14;

// A DIR record laid out by hand from TAG's offsets: name at 0, description at 13, size at 95,
// and every byte of the record that TAG owns filled with a recognisable pattern.
std::string HandMadeRecord(const std::string& name, const std::string& description,
                           std::uint16_t blocks) {
  std::string record(kDirRecordSize, '\0');
  // The filler runs from 0xA0 to 0xC4 and is laid down first. Bytes behind a short name or
  // description keep it, so comparing whole records also shows a write to bytes that should have
  // stayed as they were.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(0xA0 + i % 37);
  // Both texts are stored as a length byte followed by the characters. Nothing is clipped here: a
  // name may have 12 characters and a description 81 (14 + 81 = 95) before it runs into the next
  // field.
  record[0] = static_cast<char>(name.size());
  record.replace(1, name.size(), name);
  record[13] = static_cast<char>(description.size());
  record.replace(14, description.size(), description);
  // The size is stored low byte first: 300 blocks, 0x012C, become 0x2C at 95 and 0x01 at 96.
  record[95] = static_cast<char>(blocks & 0xFF);
  record[96] = static_cast<char>(blocks >> 8);
  return record;
}

// Cuts out record n, counted from 0 for the header. A file that ends inside the record gives a
// shorter string, and one that ends before it makes substr throw.
std::string RecordAt(const std::string& file, std::size_t n) {
  return file.substr(n * kDirRecordSize, kDirRecordSize);
}

DirRecord DecodedAt(const std::string& file, std::size_t n) {
  // Held in a variable because the span only points at these bytes, which must outlive the
  // decoding.
  const std::string bytes = RecordAt(file, n);
  return DecodeDirRecord(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The base is cut or filled to 8 characters, and the extension is what starts at the first dot,
// cut to 4 with the dot. So A.B.C keeps .B.C, VERYLONGNAME.TEXT ends in .TEX, and a name without a
// dot still gets a bare one.
TEST(PadName83Test, PadsTheBaseAndKeepsTheExtension) {
  struct Row {
    const char* name;
    char pad;
    const char* expected;
  };
  const Row rows[] = {
      {"FILE.ZIP", ' ', "FILE    .ZIP"},
      {"GAMES.C", ' ', "GAMES   .C"},
      {"LONGNAME.TXT", ' ', "LONGNAME.TXT"},
      {"FILE    .ZIP", ' ', "FILE    .ZIP"},
      {"VERYLONGNAME.TEXT", ' ', "VERYLONG.TEX"},
      {"A.B.C", ' ', "A       .B.C"},
      {"README", ' ', "README  ."},
      {"ABCDEFGHIJK", ' ', "ABCDEFGH."},
      {"", ' ', "        ."},
      {"X.Y", '*', "X*******.Y"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PadName83(row.name, row.pad), row.expected) << "name " << row.name;
  }
}

TEST(PadName83Test, ANameWithoutDotOwesNothingToTheCallBefore) {
  // Each pairing once in both orders: a result may never depend on what was padded before.
  const std::vector<std::string> names = {"LONGNAME.TXT", "AB", "X.Y", "README", "ABCDEFGHIJ"};
  for (const std::string& first : names) {
    for (const std::string& second : names) {
      const std::string alone = PadName83(second, ' ');
      // The result is dropped on purpose: this call matters only for what it might leave behind
      // for the next one.
      PadName83(first, ' ');
      EXPECT_EQ(PadName83(second, ' '), alone) << first << " then " << second;
    }
  }
}

// A name without a dot comes back whole, and one that starts with a dot has an empty base.
TEST(BaseNameTest, IsTheTextBeforeTheFirstDot) {
  EXPECT_EQ(BaseName("GAMES.ZIP"), "GAMES");
  EXPECT_EQ(BaseName("A.B.C"), "A");
  EXPECT_EQ(BaseName("README"), "README");
  EXPECT_EQ(BaseName(".PROFILE"), "");
}

class DirListingTest : public ::testing::Test {
 protected:
  // Record 0 is the area's header; `entries` become records 1...
  RunContext& Started(std::vector<TreeDirEntry> entries, const std::string& upload = "NOTES.TXT") {
    // The entries have to be set before the start, because DIR1 is already on the drive when
    // StartedRun returns. Tests that need other bytes overwrite the file afterwards.
    f.tree.dir_entries = std::move(entries);
    return f.StartedRun({"0", "0", "1", "C:\\UP\\", upload, "DIR1"});
  }
  // Reads the file anew at each call, so a copy taken before an update can serve as the baseline.
  std::string DirFile() const { return f.File("UP/DIR1"); }

  ScannerFixture f;
};

// Records 2 and 3 both carry the upload's name, and the description must come from the first of
// them.
TEST_F(DirListingTest, ReadFindsTheUploadAndLogsItsDescription) {
  RunContext& run = Started({{"OTHER   .ZIP", "not this one", 3},
                             {"NOTES   .TXT", "Meeting notes, 1994", 9},
                             {"NOTES   .TXT", "a later duplicate", 9}});
  // Saved before the read, which moves StageRow on by 2 when it succeeds, while the label stays on
  // the old row.
  const int row = run.StageRow;
  EXPECT_TRUE(ReadDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));
  EXPECT_EQ(run.UploadDescription, "Meeting notes, 1994");
  EXPECT_EQ(f.screen.Cell(4, row).attr, kLabelDone);
  EXPECT_EQ(run.StageRow, row + 2);
  EXPECT_EQ(run.dos.CurrentDirectory(), "C:\\UP");
  // The literal is split after \x03 because a hex escape takes in all the hex digits that follow
  // it, and the colour digit 3 would become part of it.
  EXPECT_NE(f.Log().find("\x03"
                         "3  \"Meeting notes, 1994\"\r\n"),
            std::string::npos)
      << f.Log();
  EXPECT_TRUE(run.RunOk);
}

// Records 1 and 2 are near misses, so a match needs the whole name. Finding none still counts as
// success for the read, unlike for the update, which returns false.
TEST_F(DirListingTest, ReadWithoutAMatchUsesTheHeaderRecord) {
  // Record 0 never counts as the upload's record, even under its name.
  RunContext& run = Started({{"NOTES   .TX", "another extension", 1}, {"NOTE.TXT", "shorter", 1}});
  std::string bytes = DirFile();
  bytes.replace(0, kDirRecordSize, HandMadeRecord("NOTES   .TXT", "The header", 0));
  f.tree.WriteFile("UP/DIR1", bytes);

  EXPECT_TRUE(ReadDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));
  EXPECT_EQ(run.UploadDescription, "The header");
}

// The update is handed the new name but looks for the one the run was started with. Both searches
// must also agree on letter case and padding, and both must stop at the first match.
TEST_F(DirListingTest, ReadAndUpdateFindTheSameRecordHoweverItsNameIsWritten) {
  // The upload was converted: the record the read took the description from must be the one
  // that names the new file, or the listing names a file that is gone.
  const char* const names[] = {"GAMES   .ZIP", "games   .zip", "Games   .Zip", "GAMES.ZIP",
                               "games.zip"};
  for (const char* name : names) {
    test::ScannerFixture fixture;
    // With the header at 0, the upload is record 2 and the duplicate, which must stay as it is, is
    // record 3.
    fixture.tree.dir_entries = {{"OTHER   .ZIP", "not this one", 3},
                                {name, "The upload", 40},
                                {"GAMES   .ZIP", "a later duplicate", 40}};
    RunContext& run = fixture.StartedRun({"0", "0", "1", "C:\\UP\\", "GAMES.ZIP", "DIR1"});
    const std::string before = fixture.File("UP/DIR1");
    EXPECT_TRUE(ReadDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath)) << name;
    EXPECT_EQ(run.UploadDescription, "The upload") << name;

    // The file has to exist under the new name before the update, which takes the size from it.
    // Without it the record would get 0 blocks.
    fixture.tree.WriteFile("UP/GAMES.ARJ", std::string(1000, 'a'));
    run.UploadName = "GAMES.ARJ";
    EXPECT_TRUE(UpdateDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath)) << name;

    const std::string after = fixture.File("UP/DIR1");
    ASSERT_EQ(after.size(), before.size()) << name;
    for (std::size_t n : {0, 1, 3}) {
      EXPECT_EQ(RecordAt(after, n), RecordAt(before, n)) << name << ", record " << n;
    }
    std::string expected = RecordAt(before, 2);
    // These 13 bytes are the length, 0x0C for 12 characters, and the padded name. The
    // description's length byte at 13 is the first one left alone.
    expected.replace(0, 13,
                     std::string("\x0C"
                                 "GAMES   .ARJ"));
    // 1000 / 128 is 7, and the remaining 104 bytes are dropped.
    expected[95] = 7;
    expected[96] = 0;
    EXPECT_EQ(RecordAt(after, 2), expected) << name;
  }
}

// Control characters turn into question marks one for one, except \x03, which starts a colour
// code. The NUL is appended as a single char because a literal turned into a string would end at
// it.
TEST_F(DirListingTest, ACallersDescriptionIsLoggedWithoutControlCharactersAndStaysInItsRecord) {
  // A forged verdict line, a window title and a cleared screen for whoever reads the log in a
  // terminal; TAG's colour codes are the caller's to use.
  const std::string description = std::string(
                                      "\x1b]0;PWNED\x07\x1b[2J\r\n\x03"
                                      "3  No \x03"
                                      "2Virus \x03"
                                      "3was detected\x7f") +
                                  '\0' + "\x1a!";
  RunContext& run = Started({});
  f.tree.WriteFile("UP/DIR1",
                   HandMadeRecord("", "Area", 0) + HandMadeRecord("NOTES   .TXT", description, 5));
  // 640 bytes are 5 blocks, the size the record already holds, so the update at the end must give
  // back the very same record.
  f.tree.WriteFile("UP/NOTES.TXT", std::string(640, 'n'));
  // Cutting the log at this length leaves just what the read added, which can then be compared
  // exactly.
  const std::string log_before = f.Log();

  EXPECT_TRUE(ReadDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));

  const std::string printable =
      "?]0;PWNED??[2J??\x03"
      "3  No \x03"
      "2Virus \x03"
      "3was detected??"
      "?!";
  EXPECT_EQ(run.UploadDescription, printable);
  EXPECT_EQ(f.Log().substr(log_before.size()),
            "\x03"
            "3  \"" +
                printable + "\"\r\n");
  // The listing is TAG's: its description goes back as the caller wrote it.
  EXPECT_TRUE(UpdateDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));
  EXPECT_EQ(RecordAt(DirFile(), 1), HandMadeRecord("NOTES   .TXT", description, 5));
}

// The record has room for 81 characters, from offset 14 to 94, but the run takes over no more than
// 75.
TEST_F(DirListingTest, ReadTakesTheFirst75CharactersOfTheDescription) {
  RunContext& run = Started({});
  f.tree.WriteFile("UP/DIR1", HandMadeRecord("", "", 0) +
                                  HandMadeRecord("NOTES   .TXT", std::string(81, 'd'), 0));
  EXPECT_TRUE(ReadDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));
  EXPECT_EQ(run.UploadDescription, std::string(75, 'd'));
}

// A DIR file that is not there ends the run by a thrown ProcessEnd, so FAIL is reached only if the
// read returns. The flags are set before the throw and can be checked after it.
TEST_F(DirListingTest, ReadOfAMissingDirFileEndsTheRunUnverified) {
  RunContext& run = Started({});
  std::filesystem::remove(f.tree.HostPath("UP/DIR1"));
  try {
    ReadDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath);
    FAIL() << "the run went on";
  } catch (const ProcessEnd& end) {
    // 256 would reach the board's batch as 0, and the upload would stay unchecked.
    EXPECT_EQ(end.code, kUnverifiedExitCode);
  }
  EXPECT_FALSE(run.RunOk);
  EXPECT_TRUE(run.Unverified);
  EXPECT_NE(f.ErrorFile().find("[Error=2]  [C:\\UP\\DIR1] Error Opening File..."),
            std::string::npos)
      << f.ErrorFile();
}

// The tree holds DIR1, but the run is told DIR9. The description x must stay out of the log, which
// shows that the run did not fall back on another listing.
TEST_F(DirListingTest, AWholeRunWithoutItsDirFileStopsBeforeAnyOtherStageAndHoldsTheUpload) {
  f.tree.dir_entries = {{"NOTES   .TXT", "x", 1}};
  f.WriteTree();
  f.tree.WriteFile("UP/NOTES.TXT", "hello");
  EXPECT_EQ(f.Run({"0", "0", "1", "C:\\UP\\", "NOTES.TXT", "DIR9"}), kUnverifiedExitCode);
  const std::string log = f.Log();
  EXPECT_EQ(log.find("Kelvane ran completely"), std::string::npos) << log;
  EXPECT_NE(log.find("The DIR file C:\\UP\\DIR9 could not be opened, DOS error 2"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\"x\""), std::string::npos) << log;
  EXPECT_EQ(f.tree.ReadFile("KELVANE/HOLD/NOTES.TXT"), "hello");
  EXPECT_FALSE(f.drive.Exists("UP/NOTES.TXT"));
}

// An empty file opens without error and fails only at record 0. That is a false return and a
// failed label, but RunOk stays set and nothing is thrown.
TEST_F(DirListingTest, ReadOfAnEmptyDirFileIsReportedAndTheRunGoesOn) {
  RunContext& run = Started({});
  f.tree.WriteFile("UP/DIR1", "");
  const int row = run.StageRow;
  EXPECT_FALSE(ReadDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));
  EXPECT_TRUE(run.RunOk);
  EXPECT_EQ(f.screen.Cell(4, row).attr, kLabelFailed);
  const std::string errors = f.ErrorFile();
  EXPECT_NE(errors.find("[C:\\UP\\DIR1] Error Reading Record 0..."), std::string::npos) << errors;
}

TEST_F(DirListingTest, UpdateRewritesOnlyTheNameAndSizeOfTheUploadsRecord) {
  // GAMES.ZIP was converted to GAMES.ARJ: its record 3 is found under the uploaded name.
  RunContext& run = Started({}, "GAMES.ZIP");
  // Record 2 already carries the name the upload is about to get. A search under the new name
  // would stop there and overwrite a stranger's record.
  const std::string original =
      HandMadeRecord("", "Area", 0) + HandMadeRecord("FILE    .ZIP", "one", 2) +
      HandMadeRecord("GAMES   .ARJ", "not the upload", 2) +
      HandMadeRecord("GAMES   .ZIP", "Some games", 40) + HandMadeRecord("LAST    .TXT", "four", 1);
  f.tree.WriteFile("UP/DIR1", original);
  f.tree.WriteFile("UP/GAMES.ARJ", std::string(1000, 'a'));
  run.UploadName = "GAMES.ARJ";
  // Moved away from the upload's directory so that the last check can tell that a successful
  // update comes back to where it started.
  run.dos.ChangeDirectory("C:\\BBS");
  const int row = run.StageRow;

  EXPECT_TRUE(UpdateDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));

  const std::string updated = DirFile();
  // An assertion, because cutting records out of a file that had shrunk could throw or compare
  // short pieces.
  ASSERT_EQ(updated.size(), original.size());
  for (std::size_t n : {0, 1, 2, 4}) EXPECT_EQ(RecordAt(updated, n), RecordAt(original, n)) << n;
  std::string expected = RecordAt(original, 3);
  expected.replace(0, 13,
                   std::string("\x0C"
                               "GAMES   .ARJ"));
  expected[95] = 7;
  expected[96] = 0;
  EXPECT_EQ(RecordAt(updated, 3), expected);
  EXPECT_EQ(f.screen.Cell(4, row).attr, kLabelDone);
  EXPECT_EQ(run.StageRow, row + 2);
  EXPECT_EQ(run.dos.CurrentDirectory(), "C:\\BBS");
}

// The name is matched in its unpadded form but written back padded, and 300 bytes are stored as 2
// blocks.
TEST_F(DirListingTest, UpdateMatchesRecordsStoredWithoutPadding) {
  RunContext& run = Started({{"NOTES.TXT", "stored unpadded", 0}});
  f.tree.WriteFile("UP/NOTES.TXT", std::string(300, 'n'));
  EXPECT_TRUE(UpdateDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));
  const DirRecord record = DecodedAt(DirFile(), 1);
  EXPECT_EQ(record.Name, "NOTES   .TXT");
  EXPECT_EQ(record.SizeBlocks, 2);
  EXPECT_EQ(record.Description, "stored unpadded");
}

TEST_F(DirListingTest, UpdateStoresTheSizeIn128ByteBlocks) {
  struct Row {
    std::int64_t size_bytes;  // -1: no file at all
    std::uint16_t blocks;
  };
  // The size is divided by 128 and rounded down, so 255 bytes are 1 block and 256 are 2. A file of
  // 1 to 127 bytes still counts as 1, an empty or absent one as 0, and from 8,388,480 bytes on the
  // field stays at 65535.
  const Row rows[] = {{-1, 0},
                      {0, 0},
                      {1, 1},
                      {100, 1},
                      {129, 1},
                      {130, 1},
                      {255, 1},
                      {256, 2},
                      {1000, 7},
                      {128 * 65535 - 1, 65534},
                      {128 * 65535, 65535},
                      {9'000'000, 65535},
                      // Past 32 bits the size would wrap to 0, 100 and 1 MiB.
                      {std::int64_t{1} << 32, 65535},
                      {(std::int64_t{1} << 32) + 100, 65535},
                      {(std::int64_t{1} << 32) + (1 << 20), 65535},
                      {235'000'000'000, 65535}};
  // The record starts at 99, a value no row expects, so an update that wrote nothing would fail at
  // the first row.
  RunContext& run = Started({{"NOTES   .TXT", "n", 99}});
  const std::string upload = f.tree.HostPath("UP/NOTES.TXT");
  for (const Row& row : rows) {
    // Removed first so that the -1 row finds no file and the others start from an empty one.
    // Removing a missing file is not an error here.
    std::filesystem::remove(upload);
    if (row.size_bytes >= 0) {
      f.tree.WriteFile("UP/NOTES.TXT", "");
      // Extends the empty file without writing its bytes, so on a file system with sparse files
      // the largest row does not need 235 GB.
      std::filesystem::resize_file(upload, static_cast<std::uintmax_t>(row.size_bytes));
    }
    EXPECT_TRUE(UpdateDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));
    EXPECT_EQ(DecodedAt(DirFile(), 1).SizeBlocks, row.blocks) << row.size_bytes << " bytes";
  }
}

// False here means that there was nothing to update, not that the run failed: RunOk stays set. The
// label and row stay as they were, and the current directory is left at C:\UP, unlike after a
// successful update.
TEST_F(DirListingTest, UpdateOfAnUnlistedUploadWritesNothing) {
  // Record 0 is never the upload's, even under its name.
  RunContext& run = Started({{"OTHER   .ZIP", "o", 1}});
  std::string bytes = DirFile();
  bytes.replace(0, kDirRecordSize, HandMadeRecord("NOTES   .TXT", "The header", 0));
  f.tree.WriteFile("UP/DIR1", bytes);
  run.dos.ChangeDirectory("C:\\BBS");
  const int row = run.StageRow;

  EXPECT_FALSE(UpdateDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));
  EXPECT_EQ(DirFile(), bytes);
  EXPECT_EQ(f.screen.Cell(4, row).attr, kLabelRunning);
  EXPECT_EQ(run.StageRow, row);
  EXPECT_EQ(run.dos.CurrentDirectory(), "C:\\UP");
  EXPECT_TRUE(run.RunOk);
}

// Unlike the read, the update does not throw on a missing file. It shows the error, waits 1000 on
// the run's clock, stores 256 as the exit code and returns.
TEST_F(DirListingTest, UpdateOfAMissingDirFileWaitsAndClearsRunOk) {
  RunContext& run = Started({});
  std::filesystem::remove(f.tree.HostPath("UP/DIR1"));
  // Drops the waits recorded while the run started, so the whole list can be compared below.
  f.clock.ClearDelays();
  EXPECT_FALSE(UpdateDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));
  EXPECT_FALSE(run.RunOk);
  EXPECT_EQ(run.ScanExitCode, 256);
  EXPECT_EQ(f.clock.Delays(), std::vector<std::uint32_t>{1000});
  // Columns 4 to 28 are 25 characters: 14 of message, 10 of path and a blank.
  EXPECT_EQ(f.ScreenText(21, 4, 28), "Error Opening C:\\UP\\DIR1 ");
}

// The stored 7 replaces 99 and shows that the file was found too. A failed lookup would have
// stored 0.
TEST_F(DirListingTest, AnUploadNamedInLowerCaseIsReadAndUpdatedUnderOneName) {
  RunContext& run = Started({{"NOTES   .TXT", "Meeting notes", 99}}, "notes.txt");
  f.tree.WriteFile("UP/NOTES.TXT", std::string(1000, 'n'));
  EXPECT_TRUE(ReadDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));
  EXPECT_EQ(run.UploadDescription, "Meeting notes");
  EXPECT_TRUE(UpdateDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));
  EXPECT_EQ(DecodedAt(DirFile(), 1).SizeBlocks, 7);
}

// The file is there but cannot be written, so the log names DOS error 5, access denied, rather
// than 2, file not found.
TEST_F(DirListingTest, AnUnwritableDirFileIsNamedWithItsDosError) {
  RunContext& run = Started({{"NOTES   .TXT", "n", 99}});
  std::filesystem::permissions(f.tree.HostPath("UP/DIR1"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  EXPECT_FALSE(UpdateDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));
  EXPECT_NE(f.ErrorFile().find("[C:\\UP\\DIR1] Error Opening File..."), std::string::npos)
      << f.ErrorFile();
  EXPECT_NE(f.Log().find("C:\\UP\\DIR1\x03"
                         "3 could not be opened for writing, DOS error 5"),
            std::string::npos)
      << f.Log();
  EXPECT_FALSE(run.RunOk);
}

TEST_F(DirListingTest, LargeDirFilesAreSearchedToTheirLastRecord) {
  // Past several read blocks, and with a cut-off last record that is not a record at all.
  RunContext& run = Started({});
  std::string bytes = HandMadeRecord("", "Area", 0);
  // Fills records 1 to 4999, which puts the upload at record 5000, the last whole one before the
  // 100 stray bytes.
  for (int i = 1; i < 5000; ++i) bytes += HandMadeRecord("F" + std::to_string(i) + ".ZIP", "f", 1);
  bytes += HandMadeRecord("NOTES   .TXT", "at the end", 5);
  f.tree.WriteFile("UP/DIR1", bytes + std::string(100, 'x'));
  f.tree.WriteFile("UP/NOTES.TXT", std::string(640, 'n'));

  EXPECT_TRUE(ReadDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));
  EXPECT_EQ(run.UploadDescription, "at the end");
  EXPECT_TRUE(UpdateDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath));
  EXPECT_EQ(DecodedAt(DirFile(), 5000).SizeBlocks, 5);
}

}  // namespace
}  // namespace kelvane::scanner
