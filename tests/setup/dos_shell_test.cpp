/*
 * Runs DosShell against a small scripted interpreter and checks what that program receives, which
 * messages the screen shows and where the setup stands afterwards. The typed line decides the
 * path: a command is passed on behind /C, and an empty line opens the interpreter itself. The exit
 * code then chooses between a pause and an error message. The script, its exit code and COMSPEC
 * have to be set up before DosShell is called.
 */
#include "setup/dos_shell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/setup/setup_harness.h"

namespace kelvane::setup {
namespace {

using test::SetupHarness;
using test::TypedKeys;

// A command interpreter of the test's own: it notes its arguments, one per line, and ends
// with the exit code it is told.
void InstallScriptedInterpreter(SetupHarness& h, int exit_code) {
  // printf writes each argument on its own line, and a single newline when there are none, which
  // is why the cases expect "\n" for an interactive start. The script finds its output file
  // through ARGS_FILE, so the child has to inherit the harness's environment.
  h.drive.WriteFile("BIN/COMMAND.COM", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ARGS_FILE\"\nexit " +
                                           std::to_string(exit_code) + "\n");
  // A failed ASSERT leaves only this helper, not the test that called it, and it compiles only in
  // a function returning void.
  ASSERT_EQ(::chmod(h.drive.HostPath("BIN/COMMAND.COM").c_str(), 0755), 0);
  h.env.Set("COMSPEC", "c:\\bin\\command.com");
  h.env.Set("ARGS_FILE", h.drive.HostPath("ARGS.TXT"));
}

struct ShellCase {
  const char* name;
  int exit_code;          ///< of the scripted interpreter; -1: COMSPEC names no program
  std::string typed;      ///< the answers, Enter-terminated
  std::string arguments;  ///< what the interpreter received, one per line ("\n" for none)
  bool pause;             ///< "---- Hit ENTER ---- " shown
  bool could_not_execute;
  bool error_executing;
  bool interactive_hint;
};

// The pause comes only after a command that ended with 0; its Enter is the second one in
// "DIR\r\r". The failing "dir x" gets no pause, and it arrives as two arguments with its lower
// case kept.
TEST(DosShell, CommandsStatusesAndMessages) {
  const std::vector<ShellCase> cases = {
      {"a command that ends well pauses", 0, "DIR\r\r", "/C\nDIR\n", true, false, false, false},
      {"Enter alone opens the interpreter", 0, "\r", "\n", false, false, false, true},
      {"a failing command reports and does not pause", 3, "dir x\r", "/C\ndir\nx\n", false, false,
       true, false},
      {"an interactive interpreter ending badly", 1, "\r", "\n", false, false, true, true},
      {"COMSPEC naming nothing", -1, "DIR\r", "", false, true, false, false},
  };
  for (const ShellCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHarness h;
    InstallScriptedInterpreter(h, c.exit_code < 0 ? 0 : c.exit_code);
    // This has to follow the installation, which sets COMSPEC to the working script.
    if (c.exit_code < 0) h.env.Set("COMSPEC", "C:\\BIN\\NONE.COM");
    h.keys.Add(TypedKeys(c.typed));
    setup::Setup setup(h.Services());
    setup.StartDir = "C:\\KELVANE";
    DosShell(setup);
    const std::string screen = h.ScreenText();
    EXPECT_EQ(h.drive.ReadFile("ARGS.TXT"), c.arguments);
    EXPECT_EQ(screen.find("---- Hit ENTER ----") != std::string::npos, c.pause) << screen;
    EXPECT_EQ(screen.find("Could not execute COMMAND.COM") != std::string::npos,
              c.could_not_execute)
        << screen;
    EXPECT_EQ(screen.find("Error Executing Your Command") != std::string::npos, c.error_executing)
        << screen;
    EXPECT_EQ(screen.find("Type \"Exit\" to return to Kelvane v6.90 Setup") != std::string::npos,
              c.interactive_hint)
        << screen;
    // The terminal is the child's only while a child runs.
    EXPECT_EQ(h.lender.lent, c.exit_code < 0 ? 0 : 1);
    EXPECT_EQ(h.lender.taken, h.lender.lent);
    // Every answer was read: the pause waits for its own Enter.
    EXPECT_EQ(h.keys.KeyAvailable(), false);
  }
}

TEST(DosShell, ScreenOfACommandThatRanWell) {
  SetupHarness h;
  InstallScriptedInterpreter(h, 0);
  // The starting row fixes the rows checked below: the notice is at row 5, two below the cursor.
  // The prompt with its closing blank is 17 characters long, so typed text begins at column 18.
  h.screen.GotoXY(1, 3);
  h.keys.Add(TypedKeys("DIR\r\r"));
  setup::Setup setup(h.Services());
  setup.StartDir = "C:\\KELVANE";
  DosShell(setup);
  EXPECT_EQ(h.Row(5), " Hit <RETURN> to Shell to DOS");
  EXPECT_EQ(h.screen.Cell(1, 5).attr, 0x47);
  EXPECT_EQ(h.Row(6), " DOS command? -> DIR");
  EXPECT_EQ(h.screen.Cell(1, 6).attr, 0x1E);
  // Typed text is echoed in the colours of the question.
  EXPECT_EQ(h.screen.Cell(18, 6).attr, 0x1E);
  EXPECT_EQ(h.Row(7), "---- Hit ENTER ----");
  EXPECT_EQ(h.screen.Cell(1, 7).attr, 0x8F);
  EXPECT_EQ(h.screen.TextAttr(), 0x07);
}

TEST(DosShell, TheHintForTheInteractiveInterpreterBlinks) {
  SetupHarness h;
  InstallScriptedInterpreter(h, 0);
  h.keys.Add(TypedKeys("\r"));
  setup::Setup setup(h.Services());
  setup.StartDir = "C:\\KELVANE";
  DosShell(setup);
  EXPECT_EQ(h.Row(6), "Type \"Exit\" to return to Kelvane v6.90 Setup");
  EXPECT_EQ(h.screen.Cell(1, 6).attr, 0x8F);
}

TEST(DosShell, LongCommandIsCutTo79WithItsPrefix) {
  SetupHarness h;
  InstallScriptedInterpreter(h, 0);
  // The line takes at most 79 characters; "/C " and the command are then cut to 79.
  h.keys.Add(TypedKeys(std::string(80, 'A') + "\r\r"));
  setup::Setup setup(h.Services());
  setup.StartDir = "C:\\KELVANE";
  DosShell(setup);
  // Of the 80 letters typed, 79 are accepted. With the 3 characters of "/C " in front that makes
  // 82, and the cut to 79 leaves 76 letters. The letter that did not fit is dropped without a
  // beep.
  EXPECT_EQ(h.drive.ReadFile("ARGS.TXT"), "/C\n" + std::string(76, 'A') + "\n");
  EXPECT_EQ(h.beeper.beeps, 0);
}

// Both calls share one Setup. The first leaves exit code 2 behind, and the second starts no child
// that could replace it, so the error message appears again after "Could not execute". With a
// fresh Setup the same bad COMSPEC shows only the first message.
TEST(DosShell, FailedStartAfterAFailedCommandShowsBothMessages) {
  SetupHarness h;
  InstallScriptedInterpreter(h, 2);
  h.keys.Add(TypedKeys("X\rY\r"));
  setup::Setup setup(h.Services());
  setup.StartDir = "C:\\KELVANE";
  DosShell(setup);
  h.env.Set("COMSPEC", "C:\\BIN\\GONE.COM");
  DosShell(setup);
  const std::string screen = h.ScreenText();
  const std::size_t could_not = screen.rfind("Could not execute COMMAND.COM");
  ASSERT_NE(could_not, std::string::npos) << screen;
  EXPECT_NE(screen.find("Error Executing Your Command", could_not), std::string::npos) << screen;
}

TEST(DosShell, BackInTheStartDirectoryAfterwards) {
  SetupHarness h;
  InstallScriptedInterpreter(h, 0);
  h.drive.MakeDir("BBS");
  h.keys.Add(TypedKeys("CD\r\r"));
  setup::Setup setup(h.Services());
  setup.StartDir = "C:\\KELVANE";
  // The shell is entered from a directory other than StartDir, so the check can tell returning to
  // StartDir from returning to where the call was made.
  h.drive.Dos().ChangeDirectory("C:\\BBS");
  DosShell(setup);
  EXPECT_EQ(h.drive.Dos().CurrentDirectory(), "C:\\KELVANE");
}

TEST(DosShell, WithoutComspecTheStandInCommandComRunsTheCommand) {
  SetupHarness h;
  // The test needs this program to be present in the build directory. COMSPEC is left unset so
  // that the harness's default is used.
  h.default_interpreter = std::string(KELVANE_BUILD_DIR) + "/dosbin/COMMAND.COM";
  h.env.Set("PATH", "/usr/bin:/bin");
  h.keys.Add(TypedKeys("echo shelled >OUT.TXT\r\r"));
  setup::Setup setup(h.Services());
  setup.StartDir = "C:\\KELVANE";
  DosShell(setup);
  // The child starts in the current DOS directory.
  EXPECT_EQ(h.drive.ReadFile("KELVANE/OUT.TXT"), "shelled\n") << h.ScreenText();
  EXPECT_NE(h.ScreenText().find("---- Hit ENTER ----"), std::string::npos) << h.ScreenText();
}

}  // namespace
}  // namespace kelvane::setup
