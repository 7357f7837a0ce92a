// The scanner's start-up as a real process: the status screen and the two error screens as the
// screen log records them, the log header, and the early exits with their codes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scanner/core/screen_images.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

// Starts the built scanner as a child process on a throwaway board tree and judges it by exit
// status, recorded screens, error file and SYSOP.LOG. TreeRun lays out the tree and runs the
// process; Frames then cuts the screen log into frames of 4000 bytes (80 columns by 25 rows, 2
// bytes a cell) to compare with the program's own screen images. Changes to the tree must come
// before Scan, and the files are read after it.
constexpr std::size_t kScreenBytes = 4000;

// A TAG tree in a fresh temporary drive and the scanner started on it.
class TreeRun {
 public:
  TreeRun() : tree(drive.Root()) {
    tree.dir_entries = {{"NOTES   .TXT", "Meeting notes", 1}};
    tree.Write();
    tree.WriteFile("UP/NOTES.TXT", "notes\r\n");
    // Takes the virus scanner's place with a script that exits 0 at once; KELVANE_PATH in Scan
    // points at its directory.
    tree.WriteFile("BIN/SCAN.EXE", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(drive.HostPath("BIN/SCAN.EXE"), std::filesystem::perms::owner_all);
  }

  // `cwd` is relative to the drive's root; the result is the exit status of the finished process.
  int Scan(const std::vector<std::string>& params, const std::string& cwd = "KELVANE") {
    return RunChild({KELVANE_BUILD_DIR "/kelvn690",
                     params,
                     {"KELVANE_DRIVES=" + drive.DrivesSpec(),
                      "KELVANE_SCREEN_LOG=" + drive.HostPath("SCREEN.LOG"), "KELVANE_PATH=C:\\BIN",
                      "PATH=/usr/bin:/bin"},
                     drive.HostPath(cwd)});
  }

  // Bytes after the last whole frame are dropped: 10000 bytes give two frames. An empty log gives
  // none, so callers check the count before indexing.
  std::vector<std::string> Frames() const {
    const std::string log = tree.ReadFile("SCREEN.LOG");
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + kScreenBytes <= log.size(); at += kScreenBytes) {
      frames.push_back(log.substr(at, kScreenBytes));
    }
    return frames;
  }

  // Streamed into assertions, which evaluate it only when they fail.
  std::string Explain() const {
    return ScreensAsText(tree.ReadFile("SCREEN.LOG")) + "--- KELVANE.ERR\n" +
           tree.ReadFile("KELVANE/KELVANE.ERR");
  }

  // Must stay declared before `tree`, whose initializer calls drive.Root().
  TempDrive drive;
  BbsTree tree;
};

// gtest builds a new fixture object for each TEST_F, so no test sees another's tree or logs.
class StartUpRunTest : public ::testing::Test, public TreeRun {};

std::string ImageBytes(const scanner::ScreenImage& image) {
  return std::string(image.begin(), image.end());
}

TEST(StartUpErrorScreensTest, AreTheLastScreenCellForCell) {
  struct Case {
    const char* name;
    std::vector<std::string> params;
    const char* cwd;
    // Error 256 has a low byte of 0, the same as success, so those rows depend on the screen and
    // the error text to show the failure.
    int exit_status;  // what the batch file sees: the low byte
    const scanner::ScreenImage& screen;
    const char* error_file;
    const char* error_text;
  } cases[] = {
      {"no configuration",
       {"0", "0", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"},
       "UP",
       2,
       scanner::NoConfigScreenImage(),
       "UP/KELVANE.ERR",
       "[Error=2]  [KELVN690.DAT] File Not Found..."},
      {"five parameters",
       {"0", "0", "1", "C:\\UP\\", "NOTES.TXT"},
       "KELVANE",
       0,
       scanner::BadCommandScreenImage(),
       "KELVANE/KELVANE.ERR",
       "[Error=256] [PROGRAM] InValid Command Line, Please Read The DOCS! "},
      {"seven parameters",
       {"0", "0", "1", "C:\\UP\\", "NOTES.TXT", "DIR1", "X"},
       "KELVANE",
       0,
       scanner::BadCommandScreenImage(),
       "KELVANE/KELVANE.ERR",
       "[Error=256] [PROGRAM] InValid Command Line, Please Read The DOCS! "},
      {"a path as upload name",
       {"0", "0", "1", "C:\\UP\\", "..\\..\\X", "DIR1"},
       "KELVANE",
       0,
       scanner::BadCommandScreenImage(),
       "KELVANE/KELVANE.ERR",
       "[Error=256]  [PROGRAM] Invalid upload file name: ..\\..\\X"},
  };
  for (const Case& c : cases) {
    // A new tree for each row, so that screens and error files of earlier rows cannot satisfy this
    // one.
    TreeRun t;
    EXPECT_EQ(t.Scan(c.params, c.cwd), c.exit_status) << c.name << "\n" << t.Explain();
    const std::vector<std::string> frames = t.Frames();
    ASSERT_FALSE(frames.empty()) << c.name;
    EXPECT_EQ(frames.back(), ImageBytes(c.screen)) << c.name << "\n" << t.Explain();
    EXPECT_NE(t.tree.ReadFile(c.error_file).find(c.error_text), std::string::npos) << c.name << "\n"
                                                                                   << t.Explain();
    // These exits come before anything is written to the sysop's log.
    EXPECT_EQ(t.tree.ReadFile("BBS/GFILES/SYSOP.LOG"), "") << c.name;
  }
}

TEST_F(StartUpRunTest, StatusScreenKeepsItsFrameWhileTheRunFillsItsFields) {
  ASSERT_EQ(Scan({"0", "0", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"}), 0) << Explain();
  const std::vector<std::string> frames = Frames();
  // Start-up clears the screen, shows the status screen, and the end of the run clears it
  // again: the status screen as the run left it is the frame before the last.
  ASSERT_GE(frames.size(), 3u) << Explain();
  const std::string& status = frames[frames.size() - 2];
  const std::string image = ImageBytes(scanner::StatusScreenImage());
  // Columns and rows count from 1, both ends included. Column 31 of row 1 is at byte (0 * 80 + 30)
  // * 2 = 60, and column 80 of row 25 at 3998, the last cell. Both bytes are compared, so a
  // changed colour fails as well as a changed character.
  auto same_cells = [&](int col, int last_col, int row) {
    for (int c = col; c <= last_col; ++c) {
      const std::size_t at = static_cast<std::size_t>(((row - 1) * 80 + c - 1) * 2);
      if (status.compare(at, 2, image, at, 2) != 0) return false;
    }
    return true;
  };
  for (int row = 1; row <= 4; ++row) EXPECT_TRUE(same_cells(31, 79, row)) << "title row " << row;
  // Stops at column 45, so what the run writes to the right of the labels is not compared.
  for (int row = 10; row <= 16; ++row) EXPECT_TRUE(same_cells(31, 45, row)) << "label row " << row;
  for (int row = 17; row <= 20; ++row) EXPECT_TRUE(same_cells(1, 80, row)) << "row " << row;
  // Rows 21 and 22 are left out: a message longer than the activity line runs on there, as
  // it does on the PC console.
  EXPECT_TRUE(same_cells(1, 80, 23) && same_cells(1, 80, 24) && same_cells(1, 80, 25));

  const std::string log = tree.ReadFile("BBS/GFILES/SYSOP.LOG");
  // The literal is split after \x03 because a hex escape takes in every hex digit that follows:
  // joined, \x035 would be the single character 5 and the control byte would be lost.
  const std::string header = "\r\n" + std::string(21, ' ') + std::string(23, '-') + "\r\n" +
                             std::string(21, ' ') + "Kelvane Logfile v6.90 \r\n" +
                             std::string(21, ' ') + std::string(23, '-') +
                             "\r\n\x03"
                             "5" +
                             std::string(77, '-') + "\r\n  [Kelvane v6.90]\r\n";
  EXPECT_EQ(log.substr(0, header.size()), header) << log;
}

TEST_F(StartUpRunTest, MissingStatusDatEndsWithTheSearchError) {
  // The configuration is still in place, so the run gets past that check and stops at this file.
  // Code 18 fits in a byte and arrives unchanged.
  std::filesystem::remove(drive.HostPath("BBS/STATUS.DAT"));
  EXPECT_EQ(Scan({"0", "0", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"}), 18) << Explain();
  EXPECT_NE(tree.ReadFile("KELVANE/KELVANE.ERR")
                .find("[Error=18]  [C:\\BBS\\STATUS.DAT] File Not Found..."),
            std::string::npos)
      << Explain();
  EXPECT_EQ(tree.ReadFile("BBS/GFILES/SYSOP.LOG"), "");
}

}  // namespace
}  // namespace kelvane::test
