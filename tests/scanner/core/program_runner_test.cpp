// The program runner against real child programs: the PATH search, the start, the return
// status and the error-file entry of each outcome.

#include "scanner/core/program_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/scanner/scanner_fixture.h"

namespace kelvane::scanner {
namespace {

namespace fs = std::filesystem;

class ProgramRunnerTest : public ::testing::Test {
 protected:
  ProgramRunnerTest() : run(f.StartedRun()) {
    f.drive.MakeDir("BIN");
    f.env.Set("PATH", "/usr/bin:/bin");
    f.env.Set("KELVANE_PATH", "C:\\BIN");
  }

  // Writes an executable /bin/sh script at `relative` (host separators) on drive C:.
  void Script(const std::string& relative, const std::string& body) {
    f.drive.WriteFile(relative, "#!/bin/sh\n" + body + "\n");
    fs::permissions(f.drive.HostPath(relative), fs::perms::owner_all);
  }

  // A script that records its arguments and its working directory, then runs `then`.
  void RecordingScript(const std::string& relative, const std::string& then) {
    Script(relative, "printf '%s|' \"$@\" > '" + f.drive.HostPath("ARGS") + "'\npwd > '" +
                         f.drive.HostPath("CWD") + "'\n" + then);
  }

  test::ScannerFixture f;
  RunContext& run;
};

TEST_F(ProgramRunnerTest, SearchTakesAFullPathAsPassedAndABareNameFromThePathOnly) {
  Script("BIN/PKUNZIP.EXE", "exit 0");
  Script("KELVANE/LOCAL.EXE", "exit 0");
  Script("TOOLS/GIF.EXE", "exit 0");
  f.drive.MakeDir("BIN/DIRONLY.EXE");
  f.drive.MakeDir("OTHER/DIRONLY.EXE");
  Script("OTHER/LATER.EXE", "exit 0");
  Script("BIN/LATER.EXE", "exit 0");
  // What an upload may bring along: programs in the upload directory and the work directory.
  Script("UP/SCAN.EXE", "exit 0");
  Script("UP/$VSCAN$/SCAN.EXE", "exit 0");
  Script("KELVANE/BIN/SCAN.EXE", "exit 0");

  struct Case {
    const char* dos_path;
    const char* name;
    const char* found;
  } cases[] = {
      {"C:\\BIN", "PKUNZIP.EXE", "C:\\BIN\\PKUNZIP.EXE"},
      // An entry that ends in a backslash gets no second one.
      {"C:\\NOPE;C:\\BIN\\", "PKUNZIP.EXE", "C:\\BIN\\PKUNZIP.EXE"},
      {"C:\\BIN", "pkunzip.exe", "C:\\BIN\\pkunzip.exe"},
      // The current directory (C:\KELVANE) is never searched, with a PATH or without.
      {"C:\\BIN", "LOCAL.EXE", ""},
      {"", "LOCAL.EXE", ""},
      // A full path needs no PATH at all, and is looked for nowhere else.
      {"", "C:\\TOOLS\\GIF.EXE", "C:\\TOOLS\\GIF.EXE"},
      {"C:\\BIN", "C:\\TOOLS\\PKUNZIP.EXE", ""},
      {"", "PKUNZIP.EXE", ""},
      {";;C:\\BIN", "PKUNZIP.EXE", "C:\\BIN\\PKUNZIP.EXE"},
      // "C:" names the current directory of C:, a relative entry one below it: neither is used.
      {"C:;C:\\BIN", "LOCAL.EXE", ""},
      {"BIN;C:\\BIN", "SCAN.EXE", ""},
      // A relative name is never searched for.
      {"C:\\", "BIN\\PKUNZIP.EXE", ""},
      {"C:\\", "..\\BIN\\PKUNZIP.EXE", ""},
      // PATH entries naming the upload directory or a work directory are passed over.
      {"C:\\UP\\;C:\\UP\\$VSCAN$", "SCAN.EXE", ""},
      {"C:\\up;C:\\BIN", "LATER.EXE", "C:\\BIN\\LATER.EXE"},
      // A directory of that name is no program; the search goes on to the next entry.
      {"C:\\BIN;C:\\OTHER", "DIRONLY.EXE", ""},
      {"C:\\OTHER;C:\\BIN", "LATER.EXE", "C:\\OTHER\\LATER.EXE"},
      {"C:\\BIN;C:\\OTHER", "LATER.EXE", "C:\\BIN\\LATER.EXE"},
  };
  run.UploadDir = "C:\\UP\\";
  run.cfg.WorkDir = "C:\\UP\\$VSCAN$";
  for (const Case& c : cases) {
    f.env.Set("KELVANE_PATH", c.dos_path);
    EXPECT_EQ(FindProgram(run, c.name), c.found) << c.dos_path << " / " << c.name;
  }
  // Nor is the current directory searched while it is the upload directory.
  ASSERT_EQ(run.dos.ChangeDirectory("C:\\UP"), dos::kOk);
  f.env.Set("KELVANE_PATH", "C:\\BIN");
  EXPECT_EQ(FindProgram(run, "SCAN.EXE"), "");
}

TEST_F(ProgramRunnerTest, PathLongerThanAProgramPathIsNoCandidate) {
  const std::string deep = "C:\\" + std::string(40, 'A') + "\\" + std::string(40, 'B');
  f.drive.MakeDir(std::string(40, 'A') + "/" + std::string(40, 'B'));
  Script(std::string(40, 'A') + "/" + std::string(40, 'B') + "/P.EXE", "exit 0");
  f.env.Set("KELVANE_PATH", deep + ";C:\\BIN");
  EXPECT_EQ(FindProgram(run, "P.EXE"), "");
  Script("BIN/P.EXE", "exit 0");
  EXPECT_EQ(FindProgram(run, "P.EXE"), "C:\\BIN\\P.EXE");
}

TEST_F(ProgramRunnerTest, OutcomesGiveTheirResultAndErrorEntry) {
  struct Case {
    const char* name;
    const char* body;  // nullptr: a file that is not a program (see setup below)
    std::uint16_t result, dos_error, kind, code;
    std::string entry;  // empty: no error-file entry at all
  } cases[] = {
      {"OK.EXE", "exit 0", 0, 0, 0, 0, ""},
      {"PKUNZIP.EXE", "exit 3", 3, 0, 0, 3, "[Error=3]  [Program Exit] PKUNZIP.EXE"},
      {"BIG.EXE", "exit 300", 44, 0, 0, 44, "[Error=44]  [Program Exit] BIG.EXE"},
      {"CTRLC.EXE", "kill -INT $$", 1, 0, 1, 0, "[Error=1]  CTRL-C Pressed on local keyboard."},
      {"KILLED.EXE", "kill -TERM $$", 2, 0, 2, 0,
       "[Error=2]  Device Error while running KILLED.EXE"},
      {"NOEXEC.EXE", nullptr, 5, 5, 0, 0, "[Error=5]  [DOS Report] Access denied: NOEXEC.EXE"},
      {"GARBAGE.EXE", nullptr, 11, 11, 0, 0,
       "[Error=11]  [DOS Report] Invalid format: GARBAGE.EXE"},
  };
  f.drive.WriteFile("BIN/NOEXEC.EXE", "#!/bin/sh\nexit 0\n");
  fs::permissions(f.drive.HostPath("BIN/NOEXEC.EXE"), fs::perms::owner_read);
  f.drive.WriteFile("BIN/GARBAGE.EXE", std::string("MZ\x01\x02\x03\x04garbage", 13));
  fs::permissions(f.drive.HostPath("BIN/GARBAGE.EXE"), fs::perms::owner_all);

  for (const Case& c : cases) {
    if (c.body != nullptr) Script(std::string("BIN/") + c.name, c.body);
    fs::remove(f.drive.HostPath("KELVANE/KELVANE.ERR"));
    run.RunOk = true;

    const ProgramEnd end = RunProgram(run, c.name, " -t C:\\UP\\X.ZIP");
    EXPECT_EQ(end.Result(), c.result) << c.name;
    EXPECT_EQ(end.exec.dos_error, c.dos_error) << c.name;
    EXPECT_EQ(end.exec.kind, c.kind) << c.name;
    EXPECT_EQ(end.exec.code, c.code) << c.name;
    EXPECT_EQ(end.Ended(), c.dos_error == 0 && c.kind == 0) << c.name;
    EXPECT_TRUE(run.RunOk) << c.name;
    const std::string errors = f.ErrorFile();
    if (c.entry.empty()) {
      EXPECT_EQ(errors, "") << c.name;
    } else {
      EXPECT_NE(errors.find(c.entry + "\r\n"), std::string::npos) << c.name << ": " << errors;
      EXPECT_EQ(errors.find("[Error=", errors.find(c.entry) + 1), std::string::npos)
          << c.name << " wrote more than one entry: " << errors;
    }
  }
}

TEST_F(ProgramRunnerTest, StartRefusedForLackOfMemoryIsDosError8) {
  Script("BIN/PKUNZIP.EXE", "exit 0");
  // The host refuses an environment string this long (E2BIG), as DOS refuses a program that
  // does not fit.
  f.env.Set("HUGE", std::string(300000, 'x'));
  const ProgramEnd end = RunProgram(run, "PKUNZIP.EXE", " -t X");
  EXPECT_EQ(end.Result(), 8);
  EXPECT_EQ(end.exec.kind, 0);
  EXPECT_EQ(end.exec.code, 0);
  EXPECT_NE(f.ErrorFile().find("[Error=8]  [DOS Report] Not enough memory: PKUNZIP.EXE\r\n"),
            std::string::npos)
      << f.ErrorFile();
}

TEST_F(ProgramRunnerTest, MissingProgramClearsRunOkAndSaysSoOnTheActivityLine) {
  f.drive.MakeDir("BIN/ARJ.EXE");
  const ProgramEnd end = RunProgram(run, "ARJ.EXE", " t X.ARJ");
  EXPECT_EQ(end.Result(), 0);
  EXPECT_FALSE(end.found);
  EXPECT_FALSE(end.Ended());
  EXPECT_FALSE(run.RunOk);
  EXPECT_NE(f.ErrorFile().find("[Error=2] ARJ.EXE not found in your DOS Path.\r\n"),
            std::string::npos)
      << f.ErrorFile();
  EXPECT_EQ(f.ScreenText(21, 4, 28), "Unable to locate ARJ.EXE ");
}

TEST_F(ProgramRunnerTest, ChildGetsA126CharacterTailWholeInTheCurrentDirectory) {
  RecordingScript("BIN/LHA.EXE", "exit 0");
  ASSERT_EQ(run.dos.ChangeDirectory("C:\\UP"), dos::kOk);
  // 126 characters: a leading blank, words of 9 characters and a blank, then 5 more.
  std::string tail;
  while (tail.size() < 120) tail += " 123456789";
  tail += " 12345";
  ASSERT_EQ(tail.size(), 126u);
  const ProgramEnd end = RunProgram(run, "LHA.EXE", tail);
  EXPECT_EQ(end.Result(), 0);
  EXPECT_TRUE(end.Ended());

  std::string expected;
  for (int word = 0; word < 12; ++word) expected += "123456789|";
  expected += "12345|";
  EXPECT_EQ(f.File("ARGS"), expected);
  EXPECT_EQ(f.File("CWD"), f.drive.HostPath("UP") + "\n");
}

TEST_F(ProgramRunnerTest, ATailThatDoesNotFitIsNeverCutAndTheProgramNeverStarts) {
  RecordingScript("BIN/LHA.EXE", "exit 0");
  // Cut at 126, this tail would end in the upload directory instead of its work directory.
  std::string tail = " e C:\\UP\\GAME.LZH ";
  while (tail.size() < 126) tail += "D";
  tail += "\\";
  ASSERT_EQ(tail.size(), 127u);

  const ProgramEnd end = RunProgram(run, "LHA.EXE", tail);
  EXPECT_EQ(end.Result(), kTailTooLongError);
  EXPECT_FALSE(end.Ended());
  EXPECT_EQ(end.exec.dos_error, kTailTooLongError);
  EXPECT_FALSE(f.drive.Exists("ARGS"));
  // One entry that says what happened, not a misleading "Not enough memory".
  EXPECT_EQ(f.ErrorFile().find("Not enough memory"), std::string::npos) << f.ErrorFile();
  EXPECT_NE(f.ErrorFile().find("[Error=8]  [DOS Report] Command line too long: LHA.EXE\r\n"),
            std::string::npos)
      << f.ErrorFile();
  EXPECT_EQ(f.ScreenText(21, 4, 36), "Command line too long for LHA.EXE");

  // StartProgram refuses it the same way.
  EXPECT_EQ(StartProgram(run, "C:\\BIN\\LHA.EXE", tail).exec.dos_error, kTailTooLongError);
  EXPECT_FALSE(f.drive.Exists("ARGS"));
}

TEST_F(ProgramRunnerTest, TheFailureTextSaysWhyNoVerdictCame) {
  struct Case {
    const char* what;
    const char* body;  // nullptr: no such program
    bool executable;
    const char* text;
  } cases[] = {
      {"missing", nullptr, true, "ZOO.EXE was not found in the DOS PATH"},
      {"refused", "exit 0", false, "ZOO.EXE could not be started (DOS error 5)"},
      {"killed", "kill -KILL $$", true, "ZOO.EXE ended abnormally (kind 2)"},
      {"exit code", "exit 4", true, "ZOO.EXE ended with exit code 4"},
  };
  for (const Case& c : cases) {
    fs::remove(f.drive.HostPath("BIN/ZOO.EXE"));
    if (c.body != nullptr) {
      Script("BIN/ZOO.EXE", c.body);
      if (!c.executable) fs::permissions(f.drive.HostPath("BIN/ZOO.EXE"), fs::perms::owner_read);
    }
    const ProgramEnd end = RunProgram(run, "ZOO.EXE", " -t X.ZOO");
    EXPECT_EQ(RunFailureText(end, "ZOO.EXE"), c.text) << c.what;
    EXPECT_EQ(end.Ended(), std::string(c.what) == "exit code") << c.what;
  }
}

TEST_F(ProgramRunnerTest, NothingAChildPrintsReachesTheConsole) {
  Script("BIN/NOISY.EXE", "echo to-stdout\necho to-stderr >&2\nprintf '\\033[2J'\nexit 0");
  const std::vector<std::uint8_t> before(run.screen.Image().begin(), run.screen.Image().end());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const std::uint16_t result = RunProgram(run, "NOISY.EXE", "").Result();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(std::equal(before.begin(), before.end(), run.screen.Image().begin()));
}

TEST_F(ProgramRunnerTest, StartProgramHandsBackTheWholeStatus) {
  Script("BIN/SCAN.EXE", "kill -TERM $$");
  const dos::ExecResult killed =
      StartProgram(run, "C:\\BIN\\SCAN.EXE", " C:\\UP\\WORK /NOMEM").exec;
  EXPECT_EQ(killed.dos_error, 0);
  EXPECT_EQ(killed.StatusWord(), 0x0200);
  Script("BIN/SCAN.EXE", "exit 1");
  EXPECT_EQ(StartProgram(run, "C:\\BIN\\SCAN.EXE", "").exec.StatusWord(), 0x0001);
  EXPECT_EQ(StartProgram(run, "C:\\BIN\\NONE.EXE", "").exec.dos_error, 2);
  // Reporting is RunProgram's business, not StartProgram's.
  EXPECT_EQ(f.ErrorFile(), "");
}

// The seam a stage test uses: a child that ends as the test needs, and reports what it needs,
// without any program or shell being run.
TEST_F(ProgramRunnerTest, AStarterGivenByTheServicesStandsInForExec) {
  f.drive.WriteFile("BIN/ARJ.EXE", "not run");
  std::vector<std::string> started;
  RunServices services = f.Services();
  services.start_program = [&](const ProgramStart& start) {
    started.push_back(std::string(start.tail));
    if (const auto report = start.env.Get("KELVANE_TOOL_REPORT")) {
      std::FILE* out = std::fopen(report->c_str(), "ab");
      std::fputs("NOVERDICT\tthe content is encrypted\n", out);
      std::fclose(out);
    }
    dos::ExecResult killed;
    killed.kind = 2;
    return killed;
  };
  RunContext faked(services);
  faked.StartDir = run.StartDir;
  faked.UploadDir = "C:\\UP\\";
  const ProgramEnd end = RunProgram(faked, "ARJ.EXE", " t X.ARJ");
  EXPECT_EQ(started, std::vector<std::string>{" t X.ARJ"});
  EXPECT_FALSE(end.Ended());
  EXPECT_EQ(RunFailureText(end, "ARJ.EXE"),
            "ARJ.EXE ended abnormally (kind 2): the content is encrypted");
}

}  // namespace
}  // namespace kelvane::scanner
