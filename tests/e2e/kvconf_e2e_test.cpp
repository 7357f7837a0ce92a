// The setup utility as a real process: driven through stdin's bytes with its screen log read
// frame by frame, and once in a real 80x25 terminal under tmux.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/scan_config.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/records_fixture.h"
#include "tests/support/temp_drive.h"
#include "tests/support/wait_for.h"

extern char** environ;

namespace kelvane::test {
namespace {

constexpr std::size_t kScreenBytes = 4000;
constexpr const char* kConfigHost = "KELVANE/KELVN690.DAT";

std::string StatusDat() {
  RecordBytes s(6253);
  s.Text(0, "C:\\BBS\\ALTFILE\\")
      .Text(814, "C:\\BBS\\GFILES\\")
      .Text(858, "The Test Board")
      .Text(909, "Sam SysOp");
  return std::string(s.bytes().begin(), s.bytes().end());
}

std::string ConfigWithBbsPath(std::string_view bbs_path) {
  ScanConfig cfg = DefaultScanConfig();
  cfg.SysOpName = "Old Name";
  cfg.BbsPath = bbs_path;
  cfg.Reserved3 = "junk";
  std::array<std::uint8_t, kScanConfigSize> bytes{};
  EncodeScanConfig(cfg, bytes);
  return std::string(bytes.begin(), bytes.end());
}

ScanConfig Decode(const std::string& bytes) {
  return DecodeScanConfig(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Text of one row of a frame, trailing blanks cut.
std::string FrameRow(const std::string& frame, int row) {
  std::string text;
  for (int col = 0; col < 80; ++col)
    text += frame[static_cast<std::size_t>((row - 1) * 80 + col) * 2];
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

bool FrameShows(const std::string& frame, std::string_view text) {
  for (int row = 1; row <= 25; ++row) {
    if (FrameRow(frame, row).find(text) != std::string::npos) return true;
  }
  return false;
}

// A drive with C:\KELVANE and kvconf started there with a script on stdin.
class KvconfRun {
 public:
  KvconfRun() { drive.MakeDir("KELVANE"); }

  std::vector<std::string> Env() const {
    return {"KELVANE_DRIVES=" + drive.DrivesSpec(),
            "KELVANE_SCREEN_LOG=" + drive.HostPath("SCREEN.LOG"), "PATH=/usr/bin:/bin"};
  }

  // Runs kvconf with `script` as stdin; returns its exit status (-1 when it did not end
  // normally).
  int Run(const std::string& script) {
    drive.WriteFile("STDIN.TXT", script);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, drive.HostPath("STDIN.TXT").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, drive.HostPath("STDERR.TXT").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, drive.HostPath("KELVANE").c_str());
    std::vector<std::string> env = Env();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = KELVANE_BUILD_DIR "/kvconf";
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> Frames() const {
    const std::string log = drive.ReadFile("SCREEN.LOG");
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + kScreenBytes <= log.size(); at += kScreenBytes) {
      frames.push_back(log.substr(at, kScreenBytes));
    }
    return frames;
  }

  // The first frame at or after `from` that shows `text`; frames.size() when none does.
  std::size_t FindFrame(std::string_view text, std::size_t from = 0) const {
    const std::vector<std::string> frames = Frames();
    for (std::size_t i = from; i < frames.size(); ++i) {
      if (FrameShows(frames[i], text)) return i;
    }
    return frames.size();
  }

  std::string Explain() const {
    return ScreensAsText(drive.ReadFile("SCREEN.LOG")) + "--- stderr\n" +
           drive.ReadFile("STDERR.TXT");
  }

  TempDrive drive;
};

TEST(KvconfScripted, TitleThenEscFromTheMainMenuSaves) {
  KvconfRun run;
  run.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
  run.drive.WriteFile(kConfigHost, ConfigWithBbsPath("C:\\BBS"));
  // Enter at the title; the up arrow (two reads, two redraws) and a closing Esc that ends the
  // input at the main menu.
  ASSERT_EQ(run.Run("\r\x1b[A\x1b"), 0) << run.Explain();
  EXPECT_EQ(run.drive.ReadFile("STDERR.TXT"), "");
  const std::vector<std::string> frames = run.Frames();
  const std::size_t title = run.FindFrame("<Hit Enter>");
  ASSERT_LT(title, frames.size()) << run.Explain();
  EXPECT_TRUE(FrameRow(frames[title], 13).ends_with("Version 6.90h Beta"));
  const std::size_t menu = run.FindFrame("Config Creator \"Main Menu\"", title);
  ASSERT_LT(menu, frames.size()) << run.Explain();
  EXPECT_EQ(FrameRow(frames[menu], 5), "[1] SysOp Name                : Sam SysOp");
  // The menu was waited at twice (before and after the arrow) and drawn three times.
  std::size_t menu_frames = 0;
  for (std::size_t i = menu; i < frames.size(); ++i)
    menu_frames += FrameShows(frames[i], "Main Menu");
  EXPECT_GE(menu_frames, 4u) << run.Explain();
  EXPECT_EQ(FrameRow(frames.back(), 12), "                      Thank You for using Kelvane v6.90");
  const ScanConfig saved = Decode(run.drive.ReadFile(kConfigHost));
  EXPECT_EQ(saved.SysOpName, "Sam SysOp");
  EXPECT_EQ(saved.BoardName, "The Test Board");
  EXPECT_EQ(saved.Reserved3, "");
  EXPECT_EQ(saved.BbsPath, "C:\\BBS");
}

TEST(KvconfScripted, InputEndingBeforeEscSavesNothing) {
  KvconfRun run;
  run.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
  const std::string before = ConfigWithBbsPath("C:\\BBS");
  run.drive.WriteFile(kConfigHost, before);
  EXPECT_EQ(run.Run("\r"), 1) << run.Explain();
  EXPECT_EQ(run.drive.ReadFile("STDERR.TXT"), "kvconf: keyboard input ended\n");
  EXPECT_EQ(run.drive.ReadFile(kConfigHost), before);
  const std::vector<std::string> frames = run.Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(FrameShows(frames.back(), "Hit [Esc] when done.")) << run.Explain();
}

// Ctrl-C among the keys is the break key, as in a terminal: the change typed before it is
// dropped, the file is left as it was and the exit code says the setup was broken off.
TEST(KvconfScripted, CtrlCEndsTheSetupWithoutSaving) {
  KvconfRun run;
  run.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
  const std::string before = ConfigWithBbsPath("C:\\BBS");
  run.drive.WriteFile(kConfigHost, before);
  const std::string rub(40, '\x08');
  EXPECT_EQ(run.Run("\r1" + rub + "Op Two\rY" + "\x03" + "\x1b"), 255) << run.Explain();
  EXPECT_EQ(run.drive.ReadFile(kConfigHost), before);
  EXPECT_EQ(run.drive.ReadFile("STDERR.TXT"),
            "kvconf: stopped by Ctrl-C or a signal, without saving\n");
  const std::vector<std::string> frames = run.Frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(FrameShows(frames.back(), "[1] SysOp Name                : Op Two")) << run.Explain();
}

TEST(KvconfScripted, BackspaceAndDeleteBytesEditTheAnswer) {
  for (const char erase : {'\x08', '\x7f'}) {
    SCOPED_TRACE(static_cast<int>(erase));
    KvconfRun run;
    run.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
    run.drive.WriteFile(kConfigHost, ConfigWithBbsPath("C:\\NOWHERE"));
    ASSERT_EQ(run.Run(std::string("c:\\bbx") + erase + "s\\\r\r\x1b"), 0) << run.Explain();
    EXPECT_EQ(Decode(run.drive.ReadFile(kConfigHost)).BbsPath, "C:\\BBS");
    const std::size_t prompt = run.FindFrame("Please enter the \"Full Path\"");
    ASSERT_LT(prompt, run.Frames().size());
  }
}

TEST(KvconfScripted, EmptyConfigurationFileEndsWith101) {
  KvconfRun run;
  run.drive.WriteFile(kConfigHost, "");
  EXPECT_EQ(run.Run(""), 101) << run.Explain();
  EXPECT_FALSE(run.drive.Exists(kConfigHost));
  ASSERT_FALSE(run.Frames().empty());
  EXPECT_TRUE(
      FrameShows(run.Frames().back(), "An empty DATA file was encountered. Please try again!"));
}

TEST(KvconfScripted, AbortedFirstStartLeavesTheDefaults) {
  KvconfRun run;
  EXPECT_EQ(run.Run("QUIT\r"), 0) << run.Explain();
  ScanConfig expected = DefaultScanConfig();
  expected.LogFile = "SYSOP.LOG";
  EXPECT_EQ(Decode(run.drive.ReadFile(kConfigHost)), expected);
  const std::size_t prompt = run.FindFrame("Please enter the \"Full Path\"");
  ASSERT_LT(prompt, run.Frames().size()) << run.Explain();
  // The first clear logs the notice that the file was made.
  EXPECT_EQ(run.FindFrame("Kelvn690.Dat file not found..."), 0u) << run.Explain();
}

TEST(KvconfScripted, ReadOnlyConfigurationIsReportedAndKept) {
  KvconfRun run;
  const std::string before = ConfigWithBbsPath("C:\\BBS");
  run.drive.WriteFile(kConfigHost, before);
  std::filesystem::permissions(run.drive.HostPath(kConfigHost), std::filesystem::perms::owner_read);
  EXPECT_EQ(run.Run("\r\x1b"), 5) << run.Explain();
  EXPECT_EQ(run.drive.ReadFile(kConfigHost), before);
  ASSERT_FALSE(run.Frames().empty());
  EXPECT_TRUE(FrameShows(run.Frames().back(), "C:\\KELVANE\\Kelvn690.Dat - DOS error 5"))
      << run.Explain();
}

TEST(KvconfScripted, OneFieldOfEachKindChangedAndSaved) {
  KvconfRun run;
  run.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
  const std::string before = ConfigWithBbsPath("C:\\BBS");
  run.drive.WriteFile(kConfigHost, before);
  const std::string rub(40, '\x08');
  const std::string script =
      std::string("\r") +
      // Main menu: a text, a directory and the user number; an arrow only redraws.
      "\x1b[A" + "1" + rub + "Op Two\rY" + "6" + rub + "c:\\work1\\\rY" + "5y12\r" +
      // Options: the format, the levels, a switch off, F9 for KV-TRASH.CAN, the NoScan list.
      "\r" + "5y" + rub + "zip\rY" + "9y300\r12\rY100\rY" + "3n" + "\x1b[20~y" + "nyD:\\UP\r\r" +
      // Back to the main menu, and Esc saves.
      "\r\x1b";
  ASSERT_EQ(run.Run(script), 0) << run.Explain();
  ScanConfig expected = Decode(before);
  expected.SysOpName = "Op Two";
  expected.BoardName = "The Test Board";
  expected.GfilesDir = "C:\\BBS\\GFILES\\";
  expected.AltfileDir = "C:\\BBS\\ALTFILE\\";
  expected.Reserved3 = "";
  expected.WorkDir = "C:\\WORK1";
  expected.UserMsgLog = true;
  expected.UserMsgFile = "USER12.MSG";
  expected.ConvertUploads = true;
  expected.ConvertFormat = "ZIP";
  expected.NewSL = 1;
  expected.NewDSL = 12;
  expected.ExemptSL = 100;
  expected.CrcCheck = false;
  expected.UseTrashCan = true;
  expected.UseNoScan = true;
  std::string bytes = before;
  EncodeScanConfig(expected, std::span<std::uint8_t, kScanConfigSize>(
                                 reinterpret_cast<std::uint8_t*>(bytes.data()), kScanConfigSize));
  EXPECT_EQ(run.drive.ReadFile(kConfigHost), bytes) << run.Explain();
  EXPECT_EQ(run.drive.ReadFile("KELVANE/NOSCAN.LST"),
            "C:\\\r\nC:\\BBS\\\r\nC:\\BBS\\GFILES\\\r\nC:\\BBS\\ALTFILE\\\r\nD:\\UP\\\r\n");
  // The directory test left nothing behind.
  EXPECT_FALSE(run.drive.Exists("WORK1"));
  // The options menu as it was last drawn shows the changes.
  const std::vector<std::string> frames = run.Frames();
  std::size_t options = frames.size();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (FrameShows(frames[i], "\"Options Menu\"")) options = i;
  }
  ASSERT_LT(options, frames.size()) << run.Explain();
  EXPECT_EQ(FrameRow(frames[options], 8),
            "[5] Convert Uploads         : Yes, Uploads will be converted to .ZIP format.");
  EXPECT_EQ(FrameRow(frames[options], 12),
            "[9] Allow SL/DSL changes    : Yes, New GSL=1, New DSL=12, Exempt SL=100");
  EXPECT_EQ(FrameRow(frames[options], 14), "[C] Use the KV-TRASH.CAN    : Yes");
}

// The answers the scanner could not use are refused where they are typed: a ZIP comment
// utility without a drive (the scanner starts utilities by a full path only) and a user number
// that is not digits; blanks around a number are dropped, so " 12 " is user 12.
TEST(KvconfScripted, AProgramWithoutADriveAndAUserNumberOfNoDigitsAreRefused) {
  KvconfRun run;
  run.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
  const std::string before = ConfigWithBbsPath("C:\\BBS");
  run.drive.WriteFile(kConfigHost, before);
  const std::string rub(40, '\x08');
  const std::string script = std::string("\r") +
                             // The user number: refused, Enter at the notice, then " 12 ".
                             "5y12a\r\r 12 \r" +
                             // Options: the ZIP comment utility, refused, then a full path.
                             "\r" + "7y" + rub + "\\utils\\zn.exe\r\r" + rub +
                             "c:\\utils\\zn.exe\rY" + "\rY" +
                             // Back to the main menu, Esc, and no comment directories.
                             "\r\x1b\r";
  ASSERT_EQ(run.Run(script), 0) << run.Explain();
  const ScanConfig saved = Decode(run.drive.ReadFile(kConfigHost));
  EXPECT_TRUE(saved.UserMsgLog);
  EXPECT_EQ(saved.UserMsgFile, "USER12.MSG");
  EXPECT_TRUE(saved.ZipComments);
  EXPECT_EQ(saved.ZipCommentProgram, "C:\\UTILS\\ZN.EXE");
  const std::size_t number = run.FindFrame("\"12a\" is not a user number.");
  ASSERT_LT(number, run.Frames().size()) << run.Explain();
  EXPECT_TRUE(
      FrameShows(run.Frames()[number], "Please enter the User # in digits only, for example 12."));
  const std::size_t program = run.FindFrame(
      "\"\\UTILS\\ZN.EXE\" does not begin with a drive letter, a colon and a backslash.");
  ASSERT_LT(program, run.Frames().size()) << run.Explain();
  EXPECT_TRUE(FrameShows(run.Frames()[program], "Please specify a FULL path and FILENAME.EXE"));
}

// tmux on a socket of the test's own, so that no other tmux session is touched.
class Tmux {
 public:
  explicit Tmux(std::string socket) : socket_(std::move(socket)) {}
  ~Tmux() { Command({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Runs tmux with `args`; its stdout.
  std::string Command(const std::vector<std::string>& args) const {
    std::string command = "tmux -S '" + socket_ + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      ::pclose(pipe);
    }
    return out;
  }
  std::string Pane() const { return Command({"capture-pane", "-p", "-t", "kv"}); }

 private:
  std::string socket_;
};

TEST(KvconfTerminal, TitleAndEscUnderTmuxLeaveTheTerminalSane) {
  if (!std::filesystem::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
  KvconfRun run;
  run.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
  run.drive.WriteFile(kConfigHost, ConfigWithBbsPath("C:\\BBS"));
  std::string env;
  for (const std::string& e : run.Env()) env += e + " ";
  const std::string out = run.drive.HostPath("OUT");
  const std::string shell_command = "cd " + run.drive.HostPath("KELVANE") + " && env " + env +
                                    KELVANE_BUILD_DIR "/kvconf; echo $? > " + out +
                                    ".exit; stty -a > " + out + ".stty; sleep 60";
  Tmux tmux(run.drive.HostPath("tmux.sock"));
  tmux.Command({"-f", "/dev/null", "new-session", "-d", "-s", "kv", "-x", "80", "-y", "25",
                "sh -c \"" + shell_command + "\""});
  ASSERT_TRUE(WaitFor([&] { return tmux.Pane().find("<Hit Enter>") != std::string::npos; }))
      << tmux.Pane() << run.Explain();
  const std::string title = tmux.Pane();
  EXPECT_NE(title.find("Version 6.90h Beta"), std::string::npos) << title;
  EXPECT_NE(title.find("\u2588   \u2588 \u2588\u2588\u2588\u2588\u2588"), std::string::npos)
      << title;  // the logo's block characters, drawn as UTF-8
  tmux.Command({"send-keys", "-t", "kv", "Enter"});
  ASSERT_TRUE(WaitFor([&] { return tmux.Pane().find("Main Menu") != std::string::npos; }))
      << tmux.Pane();
  EXPECT_NE(tmux.Pane().find("[1] SysOp Name                : Sam SysOp"), std::string::npos);
  tmux.Command({"send-keys", "-t", "kv", "Escape"});
  ASSERT_TRUE(WaitFor([&] { return run.drive.Exists("OUT.stty"); })) << tmux.Pane();
  ASSERT_TRUE(WaitFor([&] { return !run.drive.ReadFile("OUT.stty").empty(); }));
  EXPECT_EQ(run.drive.ReadFile("OUT.exit"), "0\n");
  std::string stty = " " + run.drive.ReadFile("OUT.stty") + " ";
  std::replace(stty.begin(), stty.end(), '\n', ' ');
  for (const char* sane : {" icanon", " echo ", " isig", " icrnl", " ixon"}) {
    EXPECT_NE(stty.find(sane), std::string::npos) << sane << "\n" << stty;
  }
  for (const char* raw : {"-icanon", "-echo ", "-isig"}) {
    EXPECT_EQ(stty.find(raw), std::string::npos) << raw << "\n" << stty;
  }
  EXPECT_EQ(Decode(run.drive.ReadFile(kConfigHost)).SysOpName, "Sam SysOp");
}

// The DOS shell without a command is the interpreter itself: it reads the keyboard, owns the
// terminal (a Ctrl-C there is the shell's, not the setup's) and gives it back on "exit".
TEST(KvconfTerminal, TheInteractiveDosShellHasTheTerminalUntilItExits) {
  if (!std::filesystem::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
  KvconfRun run;
  run.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
  run.drive.WriteFile(kConfigHost, ConfigWithBbsPath("C:\\BBS"));
  std::string env;
  for (const std::string& e : run.Env()) env += e + " ";
  const std::string out = run.drive.HostPath("OUT");
  const std::string shell_command = "cd " + run.drive.HostPath("KELVANE") + " && env " + env +
                                    "SHELL=/bin/sh PS1=SHELL-READY: " KELVANE_BUILD_DIR
                                    "/kvconf; echo $? > " +
                                    out + ".exit; sleep 60";
  Tmux tmux(run.drive.HostPath("tmux.sock"));
  tmux.Command({"-f", "/dev/null", "new-session", "-d", "-s", "kv", "-x", "80", "-y", "25",
                "sh -c \"" + shell_command + "\""});
  const auto shows = [&](const std::string& text) {
    return WaitFor([&] { return tmux.Pane().find(text) != std::string::npos; });
  };
  ASSERT_TRUE(shows("<Hit Enter>")) << tmux.Pane() << run.Explain();
  tmux.Command({"send-keys", "-t", "kv", "Enter"});
  ASSERT_TRUE(shows("Main Menu")) << tmux.Pane();
  tmux.Command({"send-keys", "-t", "kv", "D"});
  ASSERT_TRUE(shows("DOS command? ->")) << tmux.Pane();
  tmux.Command({"send-keys", "-t", "kv", "Enter"});
  // Keys typed before the interpreter reads would still be the setup's.
  ASSERT_TRUE(shows("SHELL-READY:")) << tmux.Pane();
  tmux.Command({"send-keys", "-t", "kv", "C-c"});
  tmux.Command({"send-keys", "-t", "kv", "echo SHELL-HAS-THE-KEYS-$((6*7))", "Enter"});
  ASSERT_TRUE(shows("SHELL-HAS-THE-KEYS-42")) << tmux.Pane();
  tmux.Command({"send-keys", "-t", "kv", "exit", "Enter"});
  // The menu stood on the screen behind the shell's lines all along: back means redrawn.
  ASSERT_TRUE(WaitFor([&] {
    const std::string pane = tmux.Pane();
    return pane.find("Main Menu") != std::string::npos &&
           pane.find("SHELL-READY:") == std::string::npos;
  })) << tmux.Pane();
  tmux.Command({"send-keys", "-t", "kv", "Escape"});
  ASSERT_TRUE(WaitFor([&] { return !run.drive.ReadFile("OUT.exit").empty(); })) << tmux.Pane();
  EXPECT_EQ(run.drive.ReadFile("OUT.exit"), "0\n");
}

TEST(KvconfTerminal, MenusArrowsFunctionKeysAndEscUnderTmux) {
  if (!std::filesystem::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
  KvconfRun run;
  run.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
  run.drive.WriteFile(kConfigHost, ConfigWithBbsPath("C:\\BBS"));
  std::string env;
  for (const std::string& e : run.Env()) env += e + " ";
  const std::string out = run.drive.HostPath("OUT");
  const std::string shell_command = "cd " + run.drive.HostPath("KELVANE") + " && env " + env +
                                    KELVANE_BUILD_DIR "/kvconf; echo $? > " + out +
                                    ".exit; sleep 60";
  Tmux tmux(run.drive.HostPath("tmux.sock"));
  tmux.Command({"-f", "/dev/null", "new-session", "-d", "-s", "kv", "-x", "80", "-y", "25",
                "sh -c \"" + shell_command + "\""});
  const auto shows = [&](std::string_view text) {
    return WaitFor([&] { return tmux.Pane().find(text) != std::string::npos; });
  };
  const auto send = [&](std::initializer_list<std::string> keys) {
    std::vector<std::string> args = {"send-keys", "-t", "kv"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux.Command(args);
  };
  ASSERT_TRUE(shows("<Hit Enter>")) << tmux.Pane() << run.Explain();
  send({"Enter"});
  ASSERT_TRUE(shows("Hit [Esc] when done.")) << tmux.Pane();
  // The main menu line for line, as the terminal shows it.
  std::vector<std::string> pane_lines;
  {
    std::string pane = tmux.Pane();
    std::size_t at = 0;
    for (std::size_t end; (end = pane.find('\n', at)) != std::string::npos; at = end + 1) {
      pane_lines.push_back(pane.substr(at, end - at));
    }
  }
  ASSERT_GE(pane_lines.size(), 15u) << tmux.Pane();
  const std::vector<std::string> main_menu = {
      "",
      "Kelvane Version 6.90 Config Creator \"Main Menu\"",
      "",
      "Board Name as listed in TAG   : \"The Test Board\"",
      "[1] SysOp Name                : Sam SysOp",
      "[3] Path to your BBS          : C:\\BBS",
      "[4] Name of the Logfile       :",
      "[5] Log output to USER#.MSG   : No",
      "[6] Work directory #1         : Kelvane_Default_Work_Directory",
      "[7] Work directory #2         : Kelvane_Default_Work_Directory",
      "[8] Virused File Directory    : C:\\VIRUS",
      "[9] Bad-Crc File Directory    : C:\\BAD-CRC",
      "[D] DOS Command / DOS Shell",
      "",
      "Enter Selection [?] to Change, [ENTER]=Options Menu, Hit [Esc] when done.",
  };
  for (std::size_t i = 0; i < main_menu.size(); ++i) {
    std::string line = pane_lines[i];
    line.erase(line.find_last_not_of(' ') + 1);
    EXPECT_EQ(line, main_menu[i]) << "row " << i + 1;
  }
  // An arrow redraws; Enter opens the options menu; F9 its KV-TRASH.CAN question.
  send({"Up", "Enter"});
  ASSERT_TRUE(shows("[C] Use the KV-TRASH.CAN    : No")) << tmux.Pane();
  send({"F9"});
  ASSERT_TRUE(shows("Do you want Kelvane to scan the KV-TRASH.CAN file [Y/n]?")) << tmux.Pane();
  send({"y"});
  ASSERT_TRUE(shows("[C] Use the KV-TRASH.CAN    : Yes")) << tmux.Pane();
  // Esc in the options menu only redraws it; Enter goes back.
  send({"Escape"});
  send({"Enter"});
  ASSERT_TRUE(shows("Hit [Esc] when done.")) << tmux.Pane();
  // The SysOp name through the line editor: Home, a typed X over the first letter, Right.
  send({"1"});
  ASSERT_TRUE(shows("Changes - Sam SysOp")) << tmux.Pane();
  send({"Home", "X", "Right", "Enter"});
  ASSERT_TRUE(shows("\"Xam SysOp\", is this correct [Y/n]?")) << tmux.Pane();
  send({"Y"});
  ASSERT_TRUE(shows("[1] SysOp Name                : Xam SysOp")) << tmux.Pane();
  send({"Escape"});
  ASSERT_TRUE(WaitFor([&] { return !run.drive.ReadFile("OUT.exit").empty(); })) << tmux.Pane();
  EXPECT_EQ(run.drive.ReadFile("OUT.exit"), "0\n");
  const ScanConfig saved = Decode(run.drive.ReadFile(kConfigHost));
  EXPECT_EQ(saved.SysOpName, "Xam SysOp");
  EXPECT_TRUE(saved.UseTrashCan);
}

// kvconf in an 80x25 tmux pane, started by a script of the test's own that notes the pane's
// terminal settings before and after, kvconf's process id (the script's shell becomes kvconf)
// and its exit code.
class KvconfInTmux {
 public:
  explicit KvconfInTmux(KvconfRun& run) : run_(run), tmux_(run.drive.HostPath("tmux.sock")) {
    std::string script = "#!/bin/sh\ncd '" + run.drive.HostPath("KELVANE") + "' || exit 9\n";
    for (const std::string& e : run.Env()) {
      const std::size_t eq = e.find('=');
      script += "export " + e.substr(0, eq) + "='" + e.substr(eq + 1) + "'\n";
    }
    const std::string out = run.drive.HostPath("OUT");
    script += "stty -a > '" + out + ".stty-before'\n";
    script += "sh -c 'echo $$ > \"$0\"; exec \"$1\"' '" + out + ".pid' '" +
              KELVANE_BUILD_DIR "/kvconf'\n";
    script += "echo $? > '" + out + ".exit-tmp'\n";
    script += "stty -a > '" + out + ".stty-after'\n";
    script += "mv '" + out + ".exit-tmp' '" + out + ".exit'\nsleep 60\n";
    run.drive.WriteFile("RUN.SH", script);
    tmux_.Command({"-f", "/dev/null", "new-session", "-d", "-s", "kv", "-x", "80", "-y", "25",
                   "sh " + run.drive.HostPath("RUN.SH")});
  }

  bool Shows(std::string_view text) const {
    return WaitFor([&] { return Pane().find(text) != std::string::npos; });
  }
  void Send(std::initializer_list<std::string> keys) const {
    std::vector<std::string> args = {"send-keys", "-t", "kv"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux_.Command(args);
  }
  std::string Pane() const { return tmux_.Pane(); }
  pid_t Pid() const { return static_cast<pid_t>(std::stoi(run_.drive.ReadFile("OUT.pid"))); }
  // The exit code once kvconf has ended and the settings after it are noted; -1 when it did
  // not end.
  int ExitCode() const {
    if (!WaitFor([&] { return run_.drive.Exists("OUT.exit"); })) return -1;
    return std::stoi(run_.drive.ReadFile("OUT.exit"));
  }
  std::string SttyBefore() const { return run_.drive.ReadFile("OUT.stty-before"); }
  std::string SttyAfter() const { return run_.drive.ReadFile("OUT.stty-after"); }

 private:
  KvconfRun& run_;
  Tmux tmux_;
};

// The pane's lines, as capture-pane gives them.
std::vector<std::string> PaneLines(const std::string& pane) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = pane.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = pane.substr(at, end - at);
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

// What a DOS command printed is read at the pause, right above it, and stays until Enter; only
// then is the menu drawn again.
TEST(KvconfTerminal, ADosCommandsOutputStaysOnTheTerminalUntilEnter) {
  if (!std::filesystem::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
  KvconfRun run;
  run.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
  run.drive.WriteFile(kConfigHost, ConfigWithBbsPath("C:\\BBS"));
  KvconfInTmux kv(run);
  ASSERT_TRUE(kv.Shows("<Hit Enter>")) << kv.Pane() << run.Explain();
  kv.Send({"Enter"});
  ASSERT_TRUE(kv.Shows("Hit [Esc] when done.")) << kv.Pane();
  kv.Send({"D"});
  ASSERT_TRUE(kv.Shows("DOS command? ->")) << kv.Pane();
  kv.Send({"echo KV-FIRST-LINE; echo KV-SECOND-LINE", "Enter"});
  ASSERT_TRUE(kv.Shows("---- Hit ENTER ----")) << kv.Pane();
  // Given time, a redraw over the output would have come by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<std::string> lines = PaneLines(kv.Pane());
  const auto pause = std::find(lines.begin(), lines.end(), "---- Hit ENTER ----");
  ASSERT_NE(pause, lines.end()) << kv.Pane();
  ASSERT_GE(pause - lines.begin(), 3) << kv.Pane();
  EXPECT_EQ(*(pause - 3), " DOS command? -> echo KV-FIRST-LINE; echo KV-SECOND-LINE") << kv.Pane();
  EXPECT_EQ(*(pause - 2), "KV-FIRST-LINE") << kv.Pane();
  EXPECT_EQ(*(pause - 1), "KV-SECOND-LINE") << kv.Pane();
  // Typing at the pause shows where it is typed.
  kv.Send({"ok"});
  ASSERT_TRUE(kv.Shows("---- Hit ENTER ---- ok")) << kv.Pane();
  EXPECT_NE(kv.Pane().find("KV-SECOND-LINE"), std::string::npos) << kv.Pane();
  kv.Send({"Enter"});
  ASSERT_TRUE(WaitFor([&] {
    const std::string pane = kv.Pane();
    return pane.find("Main Menu") != std::string::npos &&
           pane.find("KV-FIRST-LINE") == std::string::npos;
  })) << kv.Pane();
  EXPECT_EQ(PaneLines(kv.Pane())[1], "Kelvane Version 6.90 Config Creator \"Main Menu\"");
  kv.Send({"Escape"});
  EXPECT_EQ(kv.ExitCode(), 0) << kv.Pane();
}

// Ctrl-C, and each signal that ends a terminal session, ends the setup while it waits for a
// key: at once (the first signal, not a second), with 255, the terminal as it was before and
// KELVN690.DAT byte for byte as it was, the SysOp name changed in the menu not saved.
TEST(KvconfTerminal, CtrlCAndTheSignalsEndItWithoutSavingAndWithTheTerminalRestored) {
  if (!std::filesystem::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
  const std::pair<const char*, int> cases[] = {
      {"Ctrl-C", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const auto& [name, signal_number] : cases) {
    SCOPED_TRACE(name);
    KvconfRun run;
    run.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
    const std::string before = ConfigWithBbsPath("C:\\BBS");
    run.drive.WriteFile(kConfigHost, before);
    KvconfInTmux kv(run);
    ASSERT_TRUE(kv.Shows("<Hit Enter>")) << kv.Pane() << run.Explain();
    kv.Send({"Enter"});
    ASSERT_TRUE(kv.Shows("Hit [Esc] when done.")) << kv.Pane();
    kv.Send({"1"});
    ASSERT_TRUE(kv.Shows("Changes - Sam SysOp")) << kv.Pane();
    kv.Send({"Home", "X", "Enter"});
    ASSERT_TRUE(kv.Shows("is this correct [Y/n]?")) << kv.Pane();
    kv.Send({"Y"});
    ASSERT_TRUE(kv.Shows("[1] SysOp Name                : Xam SysOp")) << kv.Pane();
    if (signal_number == 0) {
      kv.Send({"C-c"});
    } else {
      ASSERT_EQ(::kill(kv.Pid(), signal_number), 0);
    }
    EXPECT_EQ(kv.ExitCode(), 255) << kv.Pane();
    EXPECT_EQ(run.drive.ReadFile(kConfigHost), before);
    EXPECT_FALSE(kv.SttyBefore().empty());
    EXPECT_EQ(kv.SttyAfter(), kv.SttyBefore());
    if (signal_number != SIGHUP) {
      EXPECT_TRUE(kv.Shows("kvconf: stopped by Ctrl-C or a signal, without saving")) << kv.Pane();
    }
  }
}

}  // namespace
}  // namespace kelvane::test
