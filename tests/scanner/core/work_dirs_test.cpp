// The upload check and the work directories: classification, the missing upload, making a
// work directory (also over a leftover one) and emptying and removing it.

#include "scanner/core/work_dirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/held_directory.h"
#include "scanner/core/process_end.h"
#include "tests/support/scanner/scanner_fixture.h"

namespace kelvane::scanner {
namespace {

namespace fs = std::filesystem;

constexpr const char* kWorkDir = "C:\\UP\\$VSCAN$";

class WorkDirsTest : public ::testing::Test {
 protected:
  WorkDirsTest() : run(f.StartedRun()) { run.cfg.BeepChar = '*'; }

  std::string ActivityLine() const { return f.ScreenText(21, 4, 78); }
  std::vector<std::uint8_t> Screen() const {
    return {run.screen.Image().begin(), run.screen.Image().end()};
  }
  void MakeReadOnly(const std::string& relative) {
    fs::permissions(f.drive.HostPath(relative), fs::perms::owner_read);
  }
  // A work directory as a run left it that was killed: made and marked by us, held by nobody.
  void MakeLeftover(const std::string& relative) {
    f.drive.MakeDir(relative);
    f.drive.WriteFile(relative + "/" + std::string(dos::kHeldDirectoryMark), "");
  }
  // The work directory made and held by this run, as the pipeline has it before it unpacks.
  void MakeHeldWorkDir() {
    CreateWorkDir(run, kWorkDir);
    ASSERT_EQ(run.HeldWorkDirs.size(), 1u);
  }

  test::ScannerFixture f;
  RunContext& run;
};

// The activity line holds `text` and nothing after it.
std::string Line(const std::string& text) {
  return text + std::string(75 - text.size(), ' ');
}

TEST_F(WorkDirsTest, CheckUploadClassifiesTheUploadByItsBytes) {
  const std::string arj_header = std::string("\x60\xEA", 2);
  struct Case {
    const char* name;
    std::string bytes;
    bool is_gif, not_archive;
    bool logged;  // name and bytes disagree
  } cases[] = {
      {"FILE.ZIP", "x", false, false, false},
      {"FILE.ARJ", "x", false, false, false},
      {"FILE.ICE", "x", false, false, false},
      {"PIC.GIF", "GIF89a", true, true, false},
      {"NOTES.TXT", "x", false, true, false},
      {"READONLY.ZOO", "x", false, false, false},
      // A name that says picture over bytes that are none is no picture.
      {"NOTPIC.GIF", "x", false, true, true},
      // An archive under another name is an archive.
      {"GAME.TXT", std::string("PK\x03\x04", 4), false, false, true},
      {"PIC.GIF.ZIP", std::string("PK\x03\x04", 4), false, false, false},
      {"SHOWN.GIF", std::string("PK\x03\x04", 4), false, false, true},
  };
  for (const Case& c : cases) f.drive.WriteFile(std::string("UP/") + c.name, c.bytes);
  MakeReadOnly("UP/READONLY.ZOO");

  for (const Case& c : cases) {
    run.UploadName = c.name;
    run.UploadIsGif = false;
    run.UploadNotArchive = true;
    const std::size_t log_before = f.Log().size();
    CheckUpload(run);
    EXPECT_EQ(run.UploadIsGif, c.is_gif) << c.name;
    EXPECT_EQ(run.UploadNotArchive, c.not_archive) << c.name;
    const std::string logged = f.Log().substr(log_before);
    EXPECT_EQ(logged.find("by its content") != std::string::npos, c.logged) << c.name << logged;
  }
  EXPECT_EQ(run.ScanExitCode, 0);
  EXPECT_EQ(f.ErrorFile(), "");
}

TEST_F(WorkDirsTest, AnArchiveNothingHereOpensLeavesTheUploadUnverified) {
  f.drive.WriteFile("UP/GAME.ZIP", std::string("Rar!\x1A\x07\x00rest", 11));
  run.UploadName = "GAME.ZIP";
  CheckUpload(run);
  EXPECT_TRUE(run.Unverified);
  EXPECT_NE(f.ErrorFile().find("GAME.ZIP is a RAR archive, which no archiver here can open"),
            std::string::npos);
}

TEST_F(WorkDirsTest, MissingUploadEndsTheProcessWithCode2) {
  f.drive.MakeDir("UP/ADIR.ZIP");
  f.drive.WriteFile("UP/.HIDDEN.ZIP", "x");
  struct Case {
    const char* dir;
    const char* name;
    int search_error;
  } cases[] = {
      {"C:\\UP\\", "GONE.ZIP", 18},
      {"C:\\NOWHERE\\", "GONE.ZIP", 3},
      {"C:\\UP\\", "ADIR.ZIP", 18},
      {"C:\\UP\\", ".HIDDEN.ZIP", 18},
      // NOTES.TXT is there, but a wildcard name is no upload.
      {"C:\\UP\\", "*.TXT", 2},
  };
  for (const Case& c : cases) {
    test::ScannerFixture fixture;
    fixture.drive.MakeDir("UP/ADIR.ZIP");
    fixture.drive.WriteFile("UP/.HIDDEN.ZIP", "x");
    RunContext& r = fixture.StartedRun();
    r.cfg.BeepChar = '*';
    fixture.drive.WriteFile("UP/NOTES.TXT", "x");
    r.UploadDir = c.dir;
    r.UploadName = c.name;
    const std::string log_before = fixture.Log();
    const std::string path = std::string(c.dir) + c.name;

    int code = -1;
    try {
      CheckUpload(r);
    } catch (const ProcessEnd& end) {
      code = end.code;
    }
    EXPECT_EQ(code, 2) << path;
    EXPECT_NE(fixture.ErrorFile().find("[Error=" + std::to_string(c.search_error) + "]  [" + path +
                                       "] File Not Found...\r\n"),
              std::string::npos)
        << path << ": " << fixture.ErrorFile();
    EXPECT_EQ(fixture.Log(), log_before +
                                 "\x03"
                                 "2  " +
                                 c.name + " Not Found Kelvane Aborted\r\n")
        << path;
    EXPECT_EQ(fixture.ScreenText(21, 4, 78), Line("**" + path + " Not Found Aborting")) << path;
  }
}

TEST_F(WorkDirsTest, CreateWorkDirMakesANewDirectory) {
  run.ScanExitCode = 77;
  CreateWorkDir(run, kWorkDir);
  EXPECT_TRUE(fs::is_directory(f.drive.HostPath("UP/$VSCAN$")));
  EXPECT_EQ(ActivityLine(), Line("C:\\UP\\$VSCAN$ created..."));
  EXPECT_EQ(run.ScanExitCode, 77);
  EXPECT_EQ(f.ErrorFile(), "");
}

TEST_F(WorkDirsTest, CreateWorkDirReplacesALeftoverDirectory) {
  MakeLeftover("UP/$VSCAN$");
  f.drive.WriteFile("UP/$VSCAN$/OLD.EXE", "infected");
  f.drive.WriteFile("UP/$VSCAN$/RO.TXT", "read-only");
  MakeReadOnly("UP/$VSCAN$/RO.TXT");
  run.ScanExitCode = 77;

  CreateWorkDir(run, kWorkDir);
  EXPECT_TRUE(fs::is_directory(f.drive.HostPath("UP/$VSCAN$")));
  EXPECT_FALSE(f.drive.Exists("UP/$VSCAN$/OLD.EXE"));
  EXPECT_FALSE(f.drive.Exists("UP/$VSCAN$/RO.TXT"));
  EXPECT_EQ(ActivityLine(), Line("C:\\UP\\$VSCAN$ created..."));
  EXPECT_EQ(run.ScanExitCode, 0);
  EXPECT_EQ(run.HeldWorkDirs.size(), 1u);
  EXPECT_FALSE(run.Unverified);
  EXPECT_EQ(f.ErrorFile(), "");
}

// A directory of that name that we never made (the SysOp's C:\SYSOP, a file, a link to one) is
// never emptied or removed: reported on every sink, and the scan cannot go on without it.
TEST_F(WorkDirsTest, ADirectoryWeNeverMadeIsLeftUntouchedAndTheRunIsUnverified) {
  struct Case {
    const char* what;
    const char* dir;
  } cases[] = {
      {"the SysOp's directory", "C:\\SYSOP"},
      {"a file in the way", "C:\\UP\\NOTES.TXT"},
      {"a link to a directory", "C:\\UP\\LINKED"},
  };
  f.drive.WriteFile("SYSOP/MAIL.TXT", "the SysOp's mail");
  f.drive.WriteFile("SYSOP/RO.DAT", "read-only");
  MakeReadOnly("SYSOP/RO.DAT");
  f.drive.WriteFile("SYSOP/SUB/DEEP.TXT", "deep");
  f.drive.WriteFile("UP/NOTES.TXT", "notes");
  fs::create_directory_symlink(f.drive.HostPath("SYSOP"), f.drive.HostPath("UP/LINKED"));
  const auto tree_before = std::make_pair(f.drive.Tree("SYSOP"), f.drive.Tree("UP"));
  for (const Case& c : cases) {
    test::ScannerFixture fixture;
    RunContext& r = fixture.StartedRun();
    fs::remove_all(fixture.drive.HostPath("UP"));
    fs::remove_all(fixture.drive.HostPath("SYSOP"));
    fs::copy(f.drive.HostPath("SYSOP"), fixture.drive.HostPath("SYSOP"),
             fs::copy_options::recursive);
    fs::copy(f.drive.HostPath("UP"), fixture.drive.HostPath("UP"),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    r.cfg.WorkDir = c.dir;
    const auto before = std::make_pair(fixture.drive.Tree("SYSOP"), fixture.drive.Tree("UP"));

    CreateWorkDir(r, c.dir);
    RemoveWorkDir(r, c.dir);  // as the end of the run does
    EXPECT_EQ(std::make_pair(fixture.drive.Tree("SYSOP"), fixture.drive.Tree("UP")), before)
        << c.what;
    EXPECT_TRUE(r.Unverified) << c.what;
    EXPECT_FALSE(r.RunOk) << c.what;
    EXPECT_TRUE(r.HeldWorkDirs.empty()) << c.what;
    EXPECT_NE(
        fixture.ErrorFile().find(std::string(c.dir) + "] Not made by Kelvane, left untouched"),
        std::string::npos)
        << c.what << ": " << fixture.ErrorFile();
    EXPECT_NE(fixture.Log().find(std::string(c.dir) + " was not made by Kelvane"),
              std::string::npos)
        << c.what << ": " << fixture.Log();
    EXPECT_NE(fixture.ScreenText(21, 4, 78).find("not made by Kelvane, left untouched"),
              std::string::npos)
        << c.what;
  }
  EXPECT_EQ(std::make_pair(f.drive.Tree("SYSOP"), f.drive.Tree("UP")), tree_before);
}

// Another live run holds the directory: never taken, waited for up to the bound on the run's
// clock, then the scan fails closed with the other run's files untouched.
TEST_F(WorkDirsTest, AWorkDirectoryHeldByAnotherRunIsWaitedForThenTheRunIsUnverified) {
  dos::HeldDirectory other;
  dos::IoResult error = dos::kOk;
  ASSERT_EQ(other.TryHold(run.dos, kWorkDir, error), dos::HoldOutcome::kMade);
  f.drive.WriteFile("UP/$VSCAN$/THEIRS.EXE", "being scanned");
  run.cfg.WorkDir = kWorkDir;
  const auto before = f.drive.Tree("UP");

  CreateWorkDir(run, kWorkDir);
  RemoveWorkDir(run, kWorkDir);
  EXPECT_EQ(f.drive.Tree("UP"), before);
  EXPECT_TRUE(run.Unverified);
  EXPECT_GE(f.clock.TotalDelayMs(), kWorkDirWaitMs);
  EXPECT_LE(f.clock.TotalDelayMs(), kWorkDirWaitMs + kWorkDirPollMs);
  EXPECT_NE(f.ErrorFile().find("[C:\\UP\\$VSCAN$] In use by another node"), std::string::npos)
      << f.ErrorFile();
  EXPECT_NE(f.Log().find("C:\\UP\\$VSCAN$ stayed in use by another node"), std::string::npos)
      << f.Log();

  // Once the other run is gone (its hold with it), the next run takes its leftover.
  other.Release();
  test::ScannerFixture next;
  RunContext& r = next.StartedRun();
  fs::remove_all(next.drive.HostPath("UP"));
  fs::copy(f.drive.HostPath("UP"), next.drive.HostPath("UP"), fs::copy_options::recursive);
  CreateWorkDir(r, kWorkDir);
  EXPECT_FALSE(next.drive.Exists("UP/$VSCAN$/THEIRS.EXE"));
  EXPECT_FALSE(r.Unverified);
  EXPECT_EQ(next.clock.TotalDelayMs(), 0u);
}

TEST_F(WorkDirsTest, ExistingQuarantineDirectoryIsLeftAlone) {
  for (const char* dir : {"C:\\VIRUS", "C:\\BAD-CRC"}) {
    const std::string host = std::string(dir).substr(3);
    f.drive.WriteFile(host + "/KEPT.ZIP", "kept");
    run.ScanExitCode = 77;
    const auto screen_before = Screen();

    CreateWorkDir(run, dir);
    EXPECT_EQ(f.File(host + "/KEPT.ZIP"), "kept") << dir;
    EXPECT_EQ(Screen(), screen_before) << dir;
    EXPECT_EQ(run.ScanExitCode, 77) << dir;
  }
  EXPECT_TRUE(run.HeldWorkDirs.empty()) << "quarantine directories are shared, never held";
  EXPECT_EQ(f.ErrorFile(), "");
}

TEST_F(WorkDirsTest, MissingQuarantineDirectoryIsCreated) {
  CreateWorkDir(run, "C:\\VIRUS");
  EXPECT_TRUE(fs::is_directory(f.drive.HostPath("VIRUS")));
  EXPECT_EQ(ActivityLine(), Line("C:\\VIRUS created..."));
}

TEST_F(WorkDirsTest, DirectoryThatCannotBeCreatedIsReported) {
  struct Case {
    const char* dir;
    int code;
  } cases[] = {
      {"C:\\NOPE\\WORK", 3},
  };
  f.drive.WriteFile("UP/NOTES.TXT", "notes");
  for (const Case& c : cases) {
    fs::remove(f.drive.HostPath("KELVANE/KELVANE.ERR"));
    CreateWorkDir(run, c.dir);
    EXPECT_EQ(run.ScanExitCode, c.code) << c.dir;
    EXPECT_NE(f.ErrorFile().find("[Error=" + std::to_string(c.code) + "]  [" + c.dir +
                                 "] Error Creating Directory...\r\n"),
              std::string::npos)
        << c.dir << ": " << f.ErrorFile();
  }
  EXPECT_EQ(f.File("UP/NOTES.TXT"), "notes");
}

TEST_F(WorkDirsTest, RemovingAMissingDirectoryDoesNothing) {
  run.ScanExitCode = 77;
  const auto screen_before = Screen();
  RemoveWorkDir(run, kWorkDir);
  EXPECT_EQ(Screen(), screen_before);
  EXPECT_EQ(run.ScanExitCode, 77);
  EXPECT_EQ(f.ErrorFile(), "");
  EXPECT_EQ(run.dos.CurrentDirectory(), "C:\\KELVANE");
}

TEST_F(WorkDirsTest, RemoveWorkDirEmptiesAndRemovesIt) {
  MakeHeldWorkDir();
  f.drive.WriteFile("UP/$VSCAN$/A.EXE", "a");
  f.drive.WriteFile("UP/$VSCAN$/readme.txt", "b");
  f.drive.WriteFile("UP/$VSCAN$/RO.COM", "c");
  MakeReadOnly("UP/$VSCAN$/RO.COM");
  run.ScanExitCode = 77;

  RemoveWorkDir(run, kWorkDir);
  EXPECT_FALSE(f.drive.Exists("UP/$VSCAN$"));
  EXPECT_EQ(ActivityLine(), Line("Directory C:\\UP\\$VSCAN$ Successfully Removed"));
  EXPECT_EQ(run.ScanExitCode, 77);
  EXPECT_TRUE(run.HeldWorkDirs.empty());
  EXPECT_EQ(f.ErrorFile(), "");
  EXPECT_EQ(run.dos.CurrentDirectory(), "C:\\KELVANE");
}

TEST_F(WorkDirsTest, HiddenEntriesGoWithTheRest) {
  // A member named ".E.COM" left behind would be scanned as part of the next caller's upload.
  MakeHeldWorkDir();
  f.drive.WriteFile("UP/$VSCAN$/.E.COM", "X5O!P%@AP");
  f.drive.WriteFile("UP/$VSCAN$/.HIDDEN", "left");
  f.drive.WriteFile("UP/$VSCAN$/PLAIN.TXT", "plain");

  RemoveWorkDir(run, kWorkDir);
  EXPECT_FALSE(f.drive.Exists("UP/$VSCAN$"));
  EXPECT_EQ(f.ErrorFile(), "");
}

TEST_F(WorkDirsTest, WhatTheSearchCannotEraseKeepsTheDirectory) {
  struct Case {
    const char* what;
    const char* left_over;  // host path below the work directory
    bool is_dir;
  } cases[] = {
      {"a subdirectory", "SUB/INNER.TXT", false},
      {"an empty subdirectory", "EMPTY", true},
      // Read as a DOS path this name would climb out of the directory; it stays.
      {"a name holding a backslash", "..\\NOTES.TXT", false},
  };
  f.drive.WriteFile("UP/NOTES.TXT", "outside");
  for (const Case& c : cases) {
    fs::remove(f.drive.HostPath("KELVANE/KELVANE.ERR"));
    MakeHeldWorkDir();
    f.drive.WriteFile("UP/$VSCAN$/PLAIN.TXT", "plain");
    const std::string left = std::string("UP/$VSCAN$/") + c.left_over;
    if (c.is_dir) {
      f.drive.MakeDir(left);
    } else {
      f.drive.WriteFile(left, "left");
    }
    run.ScanExitCode = 77;

    RemoveWorkDir(run, kWorkDir);
    EXPECT_EQ(run.ScanExitCode, 5) << c.what;
    EXPECT_NE(f.ErrorFile().find("[Error=5]  [C:\\UP\\$VSCAN$] Error Deleting Directory\r\n"),
              std::string::npos)
        << c.what << ": " << f.ErrorFile();
    EXPECT_FALSE(f.drive.Exists("UP/$VSCAN$/PLAIN.TXT")) << c.what;
    EXPECT_TRUE(f.drive.Exists(left)) << c.what;
    EXPECT_EQ(f.File("UP/NOTES.TXT"), "outside") << c.what;
    EXPECT_EQ(run.dos.CurrentDirectory(), "C:\\KELVANE") << c.what;
    EXPECT_TRUE(f.drive.Exists(std::string("UP/$VSCAN$/") + std::string(dos::kHeldDirectoryMark)))
        << c.what << ": the mark stays with what could not be removed";
    run.HeldWorkDirs.clear();
    fs::remove_all(f.drive.HostPath("UP/$VSCAN$"));
  }
}

TEST_F(WorkDirsTest, SymbolicLinksAreErasedNeverFollowed) {
  f.drive.WriteFile("OUTSIDE/DATA.TXT", "precious");
  f.drive.WriteFile("SECRET.TXT", "secret");
  f.drive.WriteFile("RO.TXT", "read-only");
  MakeReadOnly("RO.TXT");
  MakeHeldWorkDir();
  const auto link = [&](const std::string& target, const std::string& name) {
    fs::create_symlink(target, f.drive.HostPath("UP/$VSCAN$/" + name));
  };
  link(f.drive.HostPath("SECRET.TXT"), "SECRET.TXT");
  link(f.drive.HostPath("RO.TXT"), "RO.TXT");
  link(f.drive.HostPath("OUTSIDE"), "OUTSIDE");
  link("../../OUTSIDE/DATA.TXT", "DATA.TXT");
  link(f.drive.HostPath("NOWHERE"), "DANGLING");

  RemoveWorkDir(run, kWorkDir);
  EXPECT_FALSE(f.drive.Exists("UP/$VSCAN$"));
  EXPECT_EQ(f.File("SECRET.TXT"), "secret");
  EXPECT_EQ(f.File("OUTSIDE/DATA.TXT"), "precious");
  EXPECT_EQ(f.File("RO.TXT"), "read-only");
  EXPECT_EQ(fs::status(f.drive.HostPath("RO.TXT")).permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_FALSE(f.drive.Exists("NOWHERE"));
  EXPECT_EQ(f.ErrorFile(), "");
}

TEST_F(WorkDirsTest, HardLinksToFilesOutsideGoWithoutTouchingTheirBytesOrMode) {
  // An archive that restored hard links against the upload directory left these behind.
  f.drive.WriteFile("UP/OTHER.ZIP", "another caller's upload");
  f.drive.WriteFile("UP/DIR1", "the listing");
  MakeReadOnly("UP/DIR1");
  MakeHeldWorkDir();
  fs::create_hard_link(f.drive.HostPath("UP/OTHER.ZIP"), f.drive.HostPath("UP/$VSCAN$/HARD.TXT"));
  fs::create_hard_link(f.drive.HostPath("UP/DIR1"), f.drive.HostPath("UP/$VSCAN$/DIR1"));

  RemoveWorkDir(run, kWorkDir);
  EXPECT_EQ(f.File("UP/OTHER.ZIP"), "another caller's upload");
  EXPECT_EQ(f.File("UP/DIR1"), "the listing");
  EXPECT_EQ(fs::status(f.drive.HostPath("UP/DIR1")).permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_FALSE(f.drive.Exists("UP/$VSCAN$/HARD.TXT"));
}

TEST_F(WorkDirsTest, WorkDirectoryThatIsALinkIsNotEntered) {
  f.drive.WriteFile("OUTSIDE/DATA.TXT", "precious");
  f.drive.MakeDir("UP");
  fs::create_directory_symlink(f.drive.HostPath("OUTSIDE"), f.drive.HostPath("UP/$VSCAN$"));
  const auto screen_before = Screen();

  RemoveWorkDir(run, kWorkDir);
  EXPECT_EQ(f.File("OUTSIDE/DATA.TXT"), "precious");
  EXPECT_TRUE(fs::is_symlink(f.drive.HostPath("UP/$VSCAN$")));
  EXPECT_EQ(Screen(), screen_before);
  EXPECT_EQ(run.dos.CurrentDirectory(), "C:\\KELVANE");
}

TEST(WorkDirsInARunTest, UploadCheckAndWorkDirectoryInTheWholeRun) {
  struct Case {
    const char* upload;  // written to C:\UP\ when not empty
    int exit_code;
    bool end_of_run_lines;
  } cases[] = {
      // No SCAN.EXE on this run's PATH: the upload is not verified.
      {"NOTES.TXT", kUnverifiedExitCode, true},
      {"", 2, false},
  };
  for (const Case& c : cases) {
    test::ScannerFixture f;
    f.WriteTree();
    if (*c.upload != '\0') f.drive.WriteFile(std::string("UP/") + c.upload, "text");
    f.drive.WriteFile("UP/$VSCAN$/" + std::string(dos::kHeldDirectoryMark), "");
    f.drive.WriteFile("UP/$VSCAN$/LEFTOVER.EXE", "from an aborted run");
    const int code = f.Run({"0", "0", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"});
    EXPECT_EQ(code, c.exit_code) << c.upload;
    const std::string log = f.Log();
    EXPECT_EQ(log.find(" Not Found Kelvane Aborted") != std::string::npos, c.exit_code == 2) << log;
    const bool closed =
        log.find("Kelvane encountered an error and aborted...") != std::string::npos ||
        log.find("Kelvane ran completely without errors...") != std::string::npos;
    EXPECT_EQ(closed, c.end_of_run_lines) << log;
    // A run that gets past the upload check makes the work directory anew and removes it.
    EXPECT_EQ(f.drive.Exists("UP/$VSCAN$"), c.exit_code == 2) << c.upload;
  }
}

}  // namespace
}  // namespace kelvane::scanner
