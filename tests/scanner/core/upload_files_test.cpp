// The operations on the upload's files: the plain-name test that keeps names from an upload out
// of paths and command tails, and the copy, quarantine and wipe helpers.

#include "scanner/core/upload_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "tests/support/scanner/checks_harness.h"

namespace kelvane::scanner {
namespace {

TEST(PlainNamesTest, OnlyPlainEightDotThreeNamesPass) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"GAME.ZIP", true},
      {"README", true},
      {"A.B", true},
      {"12345678.123", true},
      {"$VSCAN$.~1", true},
      {"MY-GAME_.ZIP", true},
      {"game.zip", true},
      {"", false},
      {".", false},
      {"..", false},
      {".E.COM", false},
      {"..\\E.COM", false},
      {"A\\..\\..\\OTHER.ZIP", false},
      {"A/B.ZIP", false},
      {"C:X.ZIP", false},
      {"Y C:\\BBS\\GFILES X.ZIP", false},
      {"A B.ZIP", false},
      {"123456789.ZIP", false},
      {"GAME.ZIPX", false},
      {"GAME.", false},
      {"GAME.TAR.GZ", false},
      {"A*.ZIP", false},
      {"A?.ZIP", false},
      {"A\tB.ZIP", false},
      {"A\x1b.ZIP", false},
      {std::string("A\0B.ZIP", 7), false},
      {"A\xe9.ZIP", false},
      {"A\"B.ZIP", false},
      {"A>B.ZIP", false},
      {"A|B.ZIP", false},
      {"A;B.ZIP", false},
      {"A'B.ZIP", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainDosName(c.name), c.plain) << "[" << c.name << "]";
  }
}

class UploadFilesTest : public ::testing::Test, public test::ChecksHarness {};

TEST_F(UploadFilesTest, CopyFileReportsWhatItCannotDoAndLeavesNoDestination) {
  RunContext& run = Upload("GAME.ZIP", std::string(10000, 'z'));
  f.drive.WriteFile("BLOCKED", "x");
  struct Case {
    std::string source;
    std::string destination;
    int code;
  } cases[] = {
      {"C:\\UP\\MISSING.ZIP", "C:\\UP\\COPY.ZIP", 2},
      {"C:\\UP\\GAME.ZIP", "C:\\BLOCKED\\COPY.ZIP", 3},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CopyFile(run, c.source, c.destination)) << c.source;
    EXPECT_NE(f.ErrorFile().find("[Error=" + std::to_string(c.code) + "]  [Copying " + c.source +
                                 " to " + c.destination + "] "),
              std::string::npos)
        << c.source;
    EXPECT_FALSE(f.drive.Exists("UP/COPY.ZIP")) << c.source;
  }

  // Several blocks into a new file.
  EXPECT_TRUE(CopyFile(run, "C:\\UP\\GAME.ZIP", "C:\\UP\\COPY.ZIP"));
  EXPECT_EQ(f.File("UP/COPY.ZIP"), std::string(10000, 'z'));
  EXPECT_EQ(f.ScreenText(21, 4, 34), "Copying GAME.ZIP 10000 bytes...");
}

// A copy never replaces a file (another node's quarantined upload) and never reads and writes
// one file under two names: refused, reported, and both files as they were.
TEST_F(UploadFilesTest, CopyFileNeverReplacesAFileNorCopiesAFileOntoItself) {
  RunContext& run = Upload("GAME.ZIP", std::string(10000, 'z'));
  f.drive.WriteFile("VIRUS/COPY.ZIP", "another node's quarantined upload");
  std::filesystem::create_hard_link(f.drive.HostPath("UP/GAME.ZIP"),
                                    f.drive.HostPath("UP/HARD.ZIP"));
  std::filesystem::create_symlink(f.drive.HostPath("UP/GAME.ZIP"), f.drive.HostPath("UP/SOFT.ZIP"));
  const char* destinations[] = {
      "C:\\VIRUS\\COPY.ZIP",       // taken
      "C:\\UP\\GAME.ZIP",          // the source itself
      "c:\\up\\..\\UP\\game.zip",  // another spelling
      "C:\\UP\\HARD.ZIP",          // a hard link
      "C:\\UP\\SOFT.ZIP",          // a symbolic link
  };
  const auto before = std::make_pair(f.drive.Tree("UP"), f.drive.Tree("VIRUS"));
  for (const char* destination : destinations) {
    EXPECT_FALSE(CopyFile(run, "C:\\UP\\GAME.ZIP", destination)) << destination;
    EXPECT_NE(f.ErrorFile().find("[Error=5]  [Copying C:\\UP\\GAME.ZIP to " +
                                 std::string(destination) + "] "),
              std::string::npos)
        << destination << ": " << f.ErrorFile();
  }
  EXPECT_EQ(std::make_pair(f.drive.Tree("UP"), f.drive.Tree("VIRUS")), before);
}

TEST_F(UploadFilesTest, QuarantineNamesAreNeverTakenTwice) {
  RunContext& run = Upload("GAME.ZIP", "the second GAME.ZIP");
  f.drive.WriteFile("VIRUS/GAME.ZIP", "the first GAME.ZIP");
  f.drive.WriteFile("VIRUS/GAME.001", "the second before");
  EXPECT_EQ(QuarantinePath(run, "C:\\VIRUS", "OTHER.ZIP"), "C:\\VIRUS\\OTHER.ZIP");
  EXPECT_EQ(QuarantinePath(run, "C:\\VIRUS", "NOEXT"), "C:\\VIRUS\\NOEXT");
  std::string destination = QuarantinePath(run, "C:\\VIRUS", "GAME.ZIP");
  EXPECT_EQ(destination, "C:\\VIRUS\\GAME.002");

  // Another node takes that name after we looked: the next free one, and the log names it.
  f.drive.WriteFile("VIRUS/GAME.002", "a third from another node");
  ASSERT_TRUE(CopyToQuarantine(run, "C:\\VIRUS", destination));
  EXPECT_EQ(destination, "C:\\VIRUS\\GAME.003");
  EXPECT_EQ(f.File("VIRUS/GAME.003"), "the second GAME.ZIP");
  EXPECT_EQ(f.File("VIRUS/GAME.ZIP"), "the first GAME.ZIP");
  EXPECT_EQ(f.File("VIRUS/GAME.001"), "the second before");
  EXPECT_EQ(f.File("VIRUS/GAME.002"), "a third from another node");
  EXPECT_NE(f.Log().find(" saved as \x03"
                         "2C:\\VIRUS\\GAME.003"),
            std::string::npos)
      << f.Log();
}

// A quarantine directory that is the upload directory under any spelling: the copy is refused
// and the upload stays as it is.
TEST_F(UploadFilesTest, AQuarantineDirectoryThatIsTheUploadDirectoryIsRefused) {
  RunContext& run = Upload("GAME.ZIP", "PK-data");
  std::filesystem::create_directory_symlink(f.drive.HostPath("UP"), f.drive.HostPath("ALIAS"));
  for (const char* dir : {"C:\\UP", "c:\\up", "C:\\KELVANE\\..\\UP", "C:\\ALIAS"}) {
    const auto before = f.drive.Tree("UP");
    std::string destination = QuarantinePath(run, dir, "GAME.ZIP");
    EXPECT_FALSE(CopyToQuarantine(run, dir, destination)) << dir;
    EXPECT_EQ(f.drive.Tree("UP"), before) << dir;
    EXPECT_NE(f.ErrorFile().find("the quarantine directory is the upload directory"),
              std::string::npos)
        << dir;
  }
}

TEST_F(UploadFilesTest, WipeFileErasesReportsRefusalsAndIgnoresMissingFiles) {
  RunContext& run = Upload("GAME.ZIP");
  f.drive.WriteFile("UP/OLD.BAK", "old");
  f.drive.WriteFile("UP/LOCKED.BAK", "locked");
  std::filesystem::permissions(f.drive.HostPath("UP/LOCKED.BAK"),
                               std::filesystem::perms::owner_read);

  run.ScanExitCode = 7;
  WipeFile(run, "C:\\UP\\NOSUCH.BAK");
  EXPECT_EQ(run.ScanExitCode, 7);
  EXPECT_EQ(f.Log().find("NOSUCH"), std::string::npos);
  EXPECT_EQ(f.ErrorFile(), "");

  WipeFile(run, "C:\\UP\\LOCKED.BAK");
  EXPECT_TRUE(f.drive.Exists("UP/LOCKED.BAK"));
  EXPECT_NE(f.ErrorFile().find("[Error=5]  [Deleting C:\\UP\\LOCKED.BAK] "), std::string::npos);

  run.ScanExitCode = 7;
  WipeFile(run, "C:\\UP\\OLD.BAK");
  EXPECT_FALSE(f.drive.Exists("UP/OLD.BAK"));
  EXPECT_EQ(run.ScanExitCode, 0);
  EXPECT_NE(f.Log().find("  C:\\UP\\OLD.BAK Deleted\r\n"), std::string::npos);
  EXPECT_EQ(f.ScreenText(21, 4, 32), "File C:\\UP\\OLD.BAK deleted...");
}

}  // namespace
}  // namespace kelvane::scanner
