// Whole scanner runs: build/kelvn690 started as a process on a TAG tree in a temporary drive.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/tag_records.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

const std::string kRule =
    "\x03"
    "5" +
    std::string(77, '-') +
    "\x03"
    "1\r\n";

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

DirRecord ListedRecord(const BbsTree& tree, std::size_t n) {
  const std::string bytes = tree.ReadFile("UP/DIR1").substr(n * kDirRecordSize, kDirRecordSize);
  return DecodeDirRecord(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

class ScannerRunTest : public ::testing::Test {
 protected:
  ScannerRunTest() : tree(drive.Root()) {
    tree.dir_entries = {{"OTHER   .ZIP", "Someone else's", 12},
                        {"NOTES   .TXT", "Meeting notes", 99},
                        {"GAMES   .ZIP", "Some games", 99}};
    tree.Write();
    drive.MakeDir("EMPTY");
    // A virus scanner that finds nothing; no archiver is on the PATH.
    drive.WriteFile("BIN/SCAN.EXE", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(drive.HostPath("BIN/SCAN.EXE"), std::filesystem::perms::owner_all);
  }

  // Starts the scanner in C:\KELVANE with the six parameters TAG passes for C:\UP\DIR1.
  int Scan(const std::string& upload) {
    const ChildRun child{KELVANE_BUILD_DIR "/kelvn690",
                         {"0", "0", "1", "C:\\UP\\", upload, "DIR1"},
                         {"KELVANE_DRIVES=" + drive.DrivesSpec(),
                          "KELVANE_SCREEN_LOG=" + drive.HostPath("SCREEN.LOG"),
                          "KELVANE_PATH=C:\\BIN", "PATH=/usr/bin:/bin"},
                         drive.HostPath("KELVANE")};
    return RunChild(child);
  }

  std::string Log() const { return tree.ReadFile("BBS/GFILES/SYSOP.LOG"); }

  // What a failing case prints: the program's screens and its error file.
  std::string Evidence() const {
    return "SYSOP.LOG:\n" + Log() + "\nKELVANE.ERR:\n" + tree.ReadFile("KELVANE/KELVANE.ERR") +
           "\n" + ScreensAsText(drive.ReadFile("SCREEN.LOG"));
  }

  TempDrive drive;
  BbsTree tree;
};

TEST_F(ScannerRunTest, ACleanNonArchiveUploadRunsCompletelyAndIsListed) {
  drive.WriteFile("UP/NOTES.TXT", std::string(1000, 'n'));

  ASSERT_EQ(Scan("NOTES.TXT"), 0) << Evidence();

  const std::string log = Log();
  EXPECT_NE(log.find("\x03"
                     "3  \"Meeting notes\"\r\n"),
            std::string::npos)
      << Evidence();
  EXPECT_TRUE(EndsWith(log,
                       "\x03"
                       "2  Kelvane ran completely without errors...\r\n" +
                           kRule))
      << Evidence();
  const DirRecord listed = ListedRecord(tree, 2);
  EXPECT_EQ(listed.Name, "NOTES   .TXT");
  EXPECT_EQ(listed.SizeBlocks, 7);
  EXPECT_EQ(listed.Description, "Meeting notes");
  EXPECT_EQ(ListedRecord(tree, 1).SizeBlocks, 12);
  EXPECT_FALSE(drive.Exists("UP/$VSCAN$")) << Evidence();
  EXPECT_EQ(drive.ReadFile("KELVANE/KELVANE.ERR"), "") << Evidence();
}

TEST_F(ScannerRunTest, ARunThatClearedRunOkStillUpdatesTheListing) {
  // No archive tester on the PATH: the CRC stage fails, the upload is not verified and every
  // later checked stage is skipped, but the end of the run still lists the upload.
  drive.WriteFile("UP/GAMES.ZIP", std::string(300, 'z'));

  EXPECT_EQ(Scan("GAMES.ZIP"), 3) << Evidence();

  EXPECT_TRUE(EndsWith(Log(),
                       "\x03"
                       "7  Kelvane encountered an error and aborted...\r\n" +
                           kRule))
      << Evidence();
  const DirRecord listed = ListedRecord(tree, 3);
  EXPECT_EQ(listed.Name, "GAMES   .ZIP");
  EXPECT_EQ(listed.SizeBlocks, 2) << Evidence();
  ExpectHeld(drive, "UP", "GAMES.ZIP", std::string(300, 'z'));
  EXPECT_NE(tree.ReadFile("KELVANE/KELVANE.ERR").find("PKUNZIP.EXE"), std::string::npos)
      << Evidence();
}

TEST_F(ScannerRunTest, AMissingUploadEndsWithCode2AndNoEndOfRun) {
  EXPECT_EQ(Scan("NOTES.TXT"), 2) << Evidence();

  const std::string log = Log();
  EXPECT_EQ(log.find("Kelvane ran completely"), std::string::npos) << Evidence();
  EXPECT_EQ(log.find("Kelvane encountered"), std::string::npos) << Evidence();
  EXPECT_EQ(ListedRecord(tree, 2).SizeBlocks, 99);
}

TEST_F(ScannerRunTest, AMissingDirFileEndsBeforeAnyStageWithTheUploadHeld) {
  drive.WriteFile("UP/NOTES.TXT", "n");
  const ChildRun child{
      KELVANE_BUILD_DIR "/kelvn690",
      {"0", "0", "1", "C:\\UP\\", "NOTES.TXT", "DIR7"},
      {"KELVANE_DRIVES=" + drive.DrivesSpec(), "KELVANE_SCREEN_LOG=" + drive.HostPath("SCREEN.LOG"),
       "KELVANE_PATH=C:\\EMPTY"},
      drive.HostPath("KELVANE")};
  // Not 256, which the batch file would see as 0 ("done").
  EXPECT_EQ(RunChild(child), 3) << Evidence();
  EXPECT_EQ(Log().find("Kelvane ran completely"), std::string::npos) << Evidence();
  ExpectHeld(drive, "UP", "NOTES.TXT", "n");
}

}  // namespace
}  // namespace kelvane::test
