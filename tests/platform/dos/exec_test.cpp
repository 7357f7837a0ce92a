/*
 * Runs real child programs, written as shell scripts into a directory per test, and checks what
 * comes back: a DOS error if the program could not start, otherwise a kind and a code that form
 * the status word. Further tests cover what the child receives (arguments, environment,
 * descriptors, signals, CPUs, working directory) and what happens to its process group at a time
 * limit, a stop request or the death of its starter. Those last cases fork a separate process to
 * run the child, so that signals and handlers stay out of the test runner.
 */
#include "platform/dos/exec.h"

#include "platform/dos/termination.h"
#include "tests/support/cpus.h"
#include "tests/support/process_state.h"
#include "tests/support/wait_for.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kelvane::dos {
namespace {

namespace fs = std::filesystem;
using test::Alive;

// A file that cannot be opened reads as an empty string, so a script that left nothing fails the
// comparison that follows.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every test gets its own directory for the child programs it writes and the files they leave.
class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelvane-exec-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, which is why it gets the string's own
    // buffer.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // With an error code the cleanup cannot throw out of the teardown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Writes a /bin/sh program; `body` may name files in the test directory as $D.
  std::string WriteScript(const std::string& name, const std::string& body, mode_t mode = 0755) {
    const fs::path path = dir_ / name;
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before anything can run it.
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\nD='" << dir_.string() << "'\n" << body;
    // Set explicitly because the mode of a newly created file depends on the umask and carries no
    // execute bit.
    chmod(path.c_str(), mode);
    return path.string();
  }

  fs::path dir_;
  // A snapshot per test: changes made to it stay out of the process and of other tests.
  Environment env_ = Environment::FromProcess();
};

TEST_F(ExecTest, NormalEndGivesTheExitCodeInTheLowByte) {
  struct Case {
    int exit_code;
    std::uint16_t status_word;
  };
  for (const Case& c : {Case{0, 0x0000}, Case{3, 0x0003}, Case{255, 0x00FF}}) {
    const std::string program = WriteScript("EXIT.EXE", "exit " + std::to_string(c.exit_code));
    const ExecResult result = Exec(program, "", ChildOutput::kMuted, env_);
    EXPECT_EQ(result.dos_error, kOk) << "exit " << c.exit_code;
    EXPECT_EQ(result.kind, 0) << "exit " << c.exit_code;
    EXPECT_EQ(result.code, c.exit_code) << "exit " << c.exit_code;
    // The kind fills the high byte and the code the low one, so kind 0 with code 255 is 0x00FF.
    EXPECT_EQ(result.StatusWord(), c.status_word) << "exit " << c.exit_code;
  }
}

TEST_F(ExecTest, SignalsGiveCtrlCOrAbnormalEnd) {
  struct Case {
    const char* signal;
    std::uint8_t kind;
    std::uint16_t status_word;
  };
  for (const Case& c : {Case{"INT", 1, 0x0100}, Case{"TERM", 2, 0x0200}, Case{"KILL", 2, 0x0200}}) {
    const std::string program =
        WriteScript("SIG.EXE", std::string{"kill -"} + c.signal + " $$\nsleep 5\nexit 7\n");
    const ExecResult result = Exec(program, "", ChildOutput::kMuted, env_);
    EXPECT_EQ(result.dos_error, kOk) << "SIG" << c.signal;
    EXPECT_EQ(result.kind, c.kind) << "SIG" << c.signal;
    EXPECT_EQ(result.code, 0) << "SIG" << c.signal;
    EXPECT_EQ(result.StatusWord(), c.status_word) << "SIG" << c.signal;
  }
}

// Under a time limit the wait has a deadline to keep as well as the child to watch: an end long
// before the limit is still the child's own, exit code or signal, never an end "out of time".
TEST_F(ExecTest, UnderATimeLimitTheChildsOwnEndIsReported) {
  struct Case {
    const char* body;
    std::uint16_t status_word;
  };
  for (const Case& c :
       {Case{"exit 0\n", 0x0000}, Case{"exit 9\n", 0x0009}, Case{"sleep 1\nexit 200\n", 0x00C8},
        Case{"kill -INT $$\n", 0x0100}, Case{"kill -TERM $$\n", 0x0200}}) {
    const std::string program = WriteScript("END.EXE", c.body);
    // The short limit still leaves room for the case that sleeps a second. The long one would show
    // a wait that lasts until the deadline instead of the child's end.
    for (unsigned limit_s : {5u, 600u}) {
      const ExecResult result = Exec(program, "", ChildOutput::kMuted, env_, ExecOptions{limit_s});
      EXPECT_EQ(result.dos_error, kOk) << c.body << " limit " << limit_s;
      EXPECT_EQ(result.StatusWord(), c.status_word) << c.body << " limit " << limit_s;
    }
  }
}

// Started from a background job, we run with SIGINT ignored; a blocked signal mask can come
// from a thread. Neither may reach the child, or its Ctrl-C or kill would go unnoticed.
TEST_F(ExecTest, ChildGetsDefaultSignalsWhateverThisProcessIgnoresOrBlocks) {
  struct sigaction ignore {};
  struct sigaction old_int {};
  // An ignored signal stays ignored across exec and the signal mask is inherited, so both have to
  // be reset for the child explicitly.
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &ignore, &old_int), 0);
  sigset_t block;
  sigset_t old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

  // A signal that stayed ignored or blocked would let the script reach exit 7.
  const ExecResult interrupted =
      Exec(WriteScript("INT.EXE", "kill -INT $$\nexit 7\n"), "", ChildOutput::kMuted, env_);
  const ExecResult terminated =
      Exec(WriteScript("TERM.EXE", "kill -TERM $$\nexit 7\n"), "", ChildOutput::kMuted, env_);

  // The process-wide signal state is put back before the checks, so that a failure cannot affect
  // other tests.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGINT, &old_int, nullptr);
  EXPECT_EQ(interrupted.StatusWord(), 0x0100);
  EXPECT_EQ(terminated.StatusWord(), 0x0200);
}

// A signal handler may portably write only this type or a lock-free atomic.
volatile sig_atomic_t g_interrupts_seen = 0;
void CountInterrupt(int) {
  g_interrupts_seen = g_interrupts_seen + 1;
}

// A Ctrl-C at the console reaches the whole process group: the child ends with kind 1 and
// this process must live on to report it, with its own handler back afterwards.
TEST_F(ExecTest, CtrlCDuringTheChildEndsOnlyTheChild) {
  struct sigaction count {};
  struct sigaction old_int {};
  count.sa_handler = CountInterrupt;
  sigemptyset(&count.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &count, &old_int), 0);
  g_interrupts_seen = 0;

  // $PPID is this process: the script signals it first and then itself, like one key press
  // reaching both.
  const ExecResult result = Exec(WriteScript("CTRLC.EXE", "kill -INT $PPID\nkill -INT $$\n"), "",
                                 ChildOutput::kMuted, env_);
  struct sigaction after {};
  // One call puts the earlier handler back and fetches the one that Exec left installed.
  sigaction(SIGINT, &old_int, &after);

  EXPECT_EQ(result.StatusWord(), 0x0100);
  // The handler was set aside while the child ran, so it must not have counted the signal.
  EXPECT_EQ(g_interrupts_seen, 0);
  EXPECT_EQ(after.sa_handler, &CountInterrupt);
}

// SIGCHLD ignored survives exec, so a BBS may start us that way; the child's status must
// still come back.
TEST_F(ExecTest, ExitCodeArrivesEvenWhenThisProcessIgnoresSigchld) {
  struct sigaction ignore {};
  struct sigaction old_chld {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // With SIGCHLD ignored the kernel reaps children itself and waiting for one finds no status, so
  // Exec has to change this while it runs and restore it afterwards.
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old_chld), 0);

  const ExecResult result =
      Exec(WriteScript("EXIT3.EXE", "exit 3\n"), "", ChildOutput::kMuted, env_);
  struct sigaction after {};
  sigaction(SIGCHLD, &old_chld, &after);

  EXPECT_EQ(result.dos_error, kOk);
  EXPECT_EQ(result.StatusWord(), 0x0003);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

TEST_F(ExecTest, StartErrorsAreDosErrorsNotExitCodes) {
  fs::create_directory(dir_ / "PKZIP.EXE");
  std::ofstream(dir_ / "PLAIN") << "a file, not a directory";
  // No execute bit is set for anyone, so the start is refused for root as well.
  WriteScript("NOEXEC.EXE", "exit 0\n", 0644);
  {
    std::ofstream junk(dir_ / "JUNK.EXE", std::ios::binary);
    // The length is given because the data contains a NUL, at which a plain string write would
    // stop.
    junk.write("\x01\x02\x03\x04garbage\0\xff", 13);
  }
  // With execute permission in place, the format is the only reason left to fail.
  chmod((dir_ / "JUNK.EXE").c_str(), 0755);

  struct Case {
    const char* what;
    fs::path program;
    IoResult dos_error;
  };
  const Case cases[] = {
      {"missing program", dir_ / "NOPE.EXE", kFileNotFound},
      {"a file used as a directory", dir_ / "PLAIN" / "PROG.EXE", kPathNotFound},
      {"a directory of that name", dir_ / "PKZIP.EXE", kAccessDenied},
      {"no execute permission", dir_ / "NOEXEC.EXE", kAccessDenied},
      {"unknown format", dir_ / "JUNK.EXE", kInvalidFormat},
  };
  for (const Case& c : cases) {
    const ExecResult result = Exec(c.program.string(), " -t X.ZIP", ChildOutput::kMuted, env_);
    EXPECT_EQ(result.dos_error, c.dos_error) << c.what;
    // Kind and code are 0 here as they are after a normal exit 0, so a caller must look at
    // dos_error before the status word.
    EXPECT_EQ(result.kind, 0) << c.what;
    EXPECT_EQ(result.code, 0) << c.what;
  }
}

// Redirects this process's stdout and stderr into a file for the lifetime of the object.
class CapturedOutput {
 public:
  explicit CapturedOutput(const fs::path& file) {
    // Text still buffered would otherwise be written later, into the capture file.
    std::fflush(stdout);
    std::fflush(stderr);
    // These duplicates are the only way back to the real output once dup2 has replaced both
    // descriptors.
    saved_out_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    // The two copies made by dup2 keep the file open.
    close(fd);
  }
  ~CapturedOutput() {
    // The saved descriptors are put back first and closed afterwards, since closing them early
    // would lose the original output.
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_out_);
    close(saved_err_);
  }
  // A copy would restore and close the same descriptors a second time.
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

 private:
  int saved_out_ = -1;
  int saved_err_ = -1;
};

TEST_F(ExecTest, MutedChildReachesNeitherStdoutNorStderrAndNeverReadsStdin) {
  // The fds are read before any redirection of the script's own.
  const std::string program = WriteScript(
      "TALK.EXE",
      "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2)\n"
      "printf '%s\\n' \"$a\" \"$b\" \"$c\" > \"$D/fds\"\n"
      "echo to-stdout\necho to-stderr >&2\n");
  const fs::path capture = dir_ / "captured";
  // The links under /proc show resolved paths, so a temporary directory reached through a link
  // must be resolved before the comparison.
  const std::string capture_path = fs::canonical(dir_).string() + "/captured";
  struct Case {
    ChildOutput output;
    const char* name;
    std::string fds;
    std::string captured;
  };
  // Standard input is /dev/null in both modes; the mode decides only about the two outputs.
  const Case cases[] = {
      {ChildOutput::kMuted, "muted", "/dev/null\n/dev/null\n/dev/null\n", ""},
      {ChildOutput::kInherited, "inherited",
       "/dev/null\n" + capture_path + "\n" + capture_path + "\n", "to-stdout\nto-stderr\n"},
  };
  for (const Case& c : cases) {
    ExecResult result;
    {
      // The scope ends before the checks, so that failure messages go to the real output and not
      // into the file being compared.
      CapturedOutput captured(capture);
      result = Exec(program, "", c.output, env_);
    }
    EXPECT_EQ(result.StatusWord(), 0) << c.name;
    EXPECT_EQ(ReadFile(dir_ / "fds"), c.fds) << c.name;
    EXPECT_EQ(ReadFile(capture), c.captured) << c.name;
  }
}

TEST_F(ExecTest, CommandTailIsSplitWithoutAnyShellAndNeverCut) {
  const std::string program =
      WriteScript("ARGS.EXE", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$D/args\"\n");
  // Blanks are the only separators: no quoting, globbing, variables or command separators.
  std::string tail = " -x  *.*\t$HOME a;b 'q r' $(exit 9) ";
  // The tail so far is 35 characters long and ends in a blank, so the 91 W's that follow form a
  // word of their own.
  const std::size_t long_word_at = tail.size();
  tail += std::string(126 - tail.size(), 'W');
  ASSERT_EQ(tail.size(), 126u);

  const ExecResult result = Exec(program, tail, ChildOutput::kMuted, env_);

  ASSERT_EQ(result.StatusWord(), 0);
  // Quotes, wildcards, $HOME and $(exit 9) arrive as typed, split at blanks only: 'q r' becomes
  // two words.
  EXPECT_EQ(ReadFile(dir_ / "args"), "[-x]\n[*.*]\n[$HOME]\n[a;b]\n['q]\n[r']\n[$(exit]\n[9)]\n[" +
                                         std::string(126 - long_word_at, 'W') + "]\n");

  // One character more is refused, and nothing starts.
  std::filesystem::remove(dir_ / "args");
  // At 127 characters the tail is refused, not shortened. The file from the first run was removed
  // so that its absence proves that nothing started.
  EXPECT_EQ(Exec(program, tail + "W", ChildOutput::kMuted, env_).dos_error, kNotEnoughMemory);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "args"));
}

TEST(CommandTailArgumentsTest, SplitsUpTo126CharactersAtBlanksAndRefusesMore) {
  struct Case {
    const char* name;
    std::string tail;
    std::optional<std::vector<std::string>> arguments;
  };
  // The limit counts blanks too: 125 plus " yz" is 128 and refused, 123 plus " yz" is exactly 126.
  // An empty tail gives an empty list, which differs from the missing value of a refusal.
  const Case cases[] = {
      {"empty", "", std::vector<std::string>{}},
      {"only blanks", "  \t ", std::vector<std::string>{}},
      {"leading, doubled and trailing blanks", " -e  A.ZIP   C:\\WORK\\ ",
       std::vector<std::string>{"-e", "A.ZIP", "C:\\WORK\\"}},
      {"exactly 126", std::string(126, 'x'), std::vector<std::string>{std::string(126, 'x')}},
      {"127 refused", std::string(127, 'x'), std::nullopt},
      {"a word past 126 refused", std::string(125, 'x') + " yz", std::nullopt},
      {"126 with two words", std::string(123, 'x') + " yz",
       std::vector<std::string>{std::string(123, 'x'), "yz"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandTailArguments(c.tail), c.arguments) << c.name;
  }
}

// Restores the process's working directory when it goes out of scope.
class WorkingDirectory {
 public:
  // The old directory is saved in the initializer, before the body changes it.
  explicit WorkingDirectory(const fs::path& dir) : saved_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~WorkingDirectory() { fs::current_path(saved_); }
  // A copy would restore the directory at the end of its own, possibly earlier, scope.
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path saved_;
};

TEST_F(ExecTest, ChildRunsInTheCurrentDirectory) {
  const std::string program = WriteScript("PWD.EXE", "pwd -P > \"$D/pwd\"\n");
  fs::create_directory(dir_ / "WORK");
  ExecResult result;
  {
    // The child inherits the directory at the moment it starts, so the change has to surround the
    // call.
    WorkingDirectory cwd(dir_ / "WORK");
    result = Exec(program, "", ChildOutput::kMuted, env_);
  }
  ASSERT_EQ(result.StatusWord(), 0);
  // pwd -P prints the physical path, hence the canonical form on this side.
  EXPECT_EQ(ReadFile(dir_ / "pwd"), fs::canonical(dir_ / "WORK").string() + "\n");
}

// A program we start sees the CPUs a shell would give it, from its first instruction on, and
// so does what it starts at once: a tool that sizes its threads when it starts would otherwise
// run on one CPU. The script reads its own CPUs without starting anything, then asks nproc.
TEST_F(ExecTest, EveryChildAndWhatItStartsSeesEveryCpuWeMayUse) {
  const std::size_t cpus = test::CpuList(test::OurCpus()).size();
  if (cpus < 2) GTEST_SKIP() << "one CPU: a child confined to one could not be told apart";
  // The shell's built-in read loop takes the list before any process is started. Leaving $own
  // unquoted drops the whitespace around the value.
  const std::string program =
      WriteScript("CPUS.EXE",
                  "while IFS= read -r line; do\n"
                  "  case \"$line\" in Cpus_allowed_list:*) own=${line#*:};; esac\n"
                  "done < /proc/$$/status\n"
                  "printf '%s %s\\n' $own \"$(nproc)\" >> \"$D/seen\"\n");
  // nproc would take these over what it may use.
  env_.Unset("OMP_NUM_THREADS");
  env_.Unset("OMP_THREAD_LIMIT");
  // A child that is confined only briefly after its start would slip through a few runs, so many
  // are made.
  constexpr int kStarts = 1000;
  for (int start = 0; start < kStarts; ++start) {
    ASSERT_EQ(Exec(program, "", ChildOutput::kMuted, env_).StatusWord(), 0) << "start " << start;
  }
  // Each line pairs the shell's own CPU list with the count that nproc sees.
  const std::string expected = test::AllowedCpus(getpid()) + " " + std::to_string(cpus);
  std::ifstream seen(dir_ / "seen");
  int lines = 0;
  int fewer = 0;
  for (std::string line; std::getline(seen, line); ++lines) {
    // The first five differences are printed, but all of them are counted.
    if (line != expected && ++fewer <= 5) ADD_FAILURE() << "start " << lines << " saw " << line;
  }
  EXPECT_EQ(lines, kStarts);
  EXPECT_EQ(fewer, 0) << "of " << kStarts << " starts, expected \"" << expected << "\" each";
}

TEST_F(ExecTest, ChildGetsExactlyTheGivenEnvironment) {
  const std::string program = WriteScript("ENV.EXE", "env > \"$D/env\"\n");
  // Set in the process only, so the child could see it just by inheritance.
  ASSERT_EQ(setenv("KELVANE_EXEC_TEST_LEAK", "1", 1), 0);
  Environment env;
  // The environment starts out empty, and the script needs a PATH to find the env program.
  env.Set("PATH", "/usr/bin:/bin");
  env.Set("COMSPEC", "C:\\DOSBIN\\COMMAND.COM");
  env.Set("KV_VALUE", "two words=and more");

  const ExecResult result = Exec(program, "", ChildOutput::kMuted, env);
  unsetenv("KELVANE_EXEC_TEST_LEAK");

  ASSERT_EQ(result.StatusWord(), 0);
  // The added newline lets a search for newline, name and "=" also match the first line, and keeps
  // it from matching inside another value.
  const std::string seen = "\n" + ReadFile(dir_ / "env");
  EXPECT_NE(seen.find("\nCOMSPEC=C:\\DOSBIN\\COMMAND.COM\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\nKV_VALUE=two words=and more\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("KELVANE_EXEC_TEST_LEAK"), std::string::npos) << seen;
}

// The pid a script wrote to `name`, waiting (bounded) for it to appear.
pid_t PidFrom(const fs::path& file) {
  pid_t pid = 0;
  // The scripts write a pid under a temporary name and rename it, so a file that is visible is
  // complete. If the wait runs out the result is 0, which callers must reject before using it in a
  // kill or a check.
  test::WaitFor([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pid) && pid > 0;
  });
  return pid;
}

// A script whose own process and a background grandchild both run on; their pids in $D.
constexpr const char* kHangs =
    "sleep 60 &\necho $! > \"$D/grandchild.tmp\"; mv \"$D/grandchild.tmp\" \"$D/grandchild\"\n"
    "echo $$ > \"$D/child.tmp\"; mv \"$D/child.tmp\" \"$D/child\"\nwait\n";

TEST_F(ExecTest, AtTheTimeLimitTheWholeGroupIsKilledAndTheEndIsAbnormal) {
  // The script waits for its sleeping grandchild, so with a limit of one second the deadline is
  // what ends it.
  const ExecResult result =
      Exec(WriteScript("HANG.EXE", kHangs), "", ChildOutput::kMuted, env_, ExecOptions{1});
  EXPECT_EQ(result.dos_error, kOk);
  EXPECT_EQ(result.kind, 2) << "a program out of time never passes for an exit code";
  EXPECT_EQ(result.code, 0);
  const pid_t grandchild = PidFrom(dir_ / "grandchild");
  ASSERT_GT(grandchild, 0);
  // Exec waits for its own child only; the grandchild may vanish a moment later, so its end is
  // polled for.
  EXPECT_TRUE(test::WaitFor([&] { return !Alive(grandchild); })) << "grandchild " << grandchild;
}

TEST_F(ExecTest, WhatAChildLeavesRunningInItsGroupGoesWithIt) {
  const std::string program =
      WriteScript("LEAVE.EXE",
                  "sleep 60 &\necho $! > \"$D/grandchild.tmp\"; mv \"$D/grandchild.tmp\" "
                  "\"$D/grandchild\"\nexit 4\n");
  // The limit is far off, so the grandchild's end can come only from the cleanup after the child's
  // normal exit, whose code 4 must survive it.
  const ExecResult result = Exec(program, "", ChildOutput::kMuted, env_, ExecOptions{600});
  EXPECT_EQ(result.StatusWord(), 0x0004);
  const pid_t grandchild = PidFrom(dir_ / "grandchild");
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(test::WaitFor([&] { return !Alive(grandchild); }));
}

TEST_F(ExecTest, AChildDiesWithThisProcessHoweverItEnds) {
  // The final exec turns the shell into sleep, so the recorded pid stays that of the child itself.
  const std::string program = WriteScript(
      "STAY.EXE", "echo $$ > \"$D/child.tmp\"; mv \"$D/child.tmp\" \"$D/child\"\nexec sleep 60\n");
  const pid_t scanner = fork();
  if (scanner == 0) {
    Exec(program, "", ChildOutput::kMuted, env_);
    // _exit leaves out the exit handlers and buffered output that the fork copied from the test
    // runner.
    _exit(0);
  }
  const pid_t child = PidFrom(dir_ / "child");
  ASSERT_GT(child, 0);
  // SIGKILL cannot be caught, so no cleanup in the dying process can help: the child's end has to
  // be arranged before it happens.
  kill(scanner, SIGKILL);
  waitpid(scanner, nullptr, 0);
  EXPECT_TRUE(test::WaitFor([&] { return !Alive(child); })) << "orphan " << child;
}

TEST_F(ExecTest, ARequestToStopKillsTheRunningGroupAndStartsNothingMore) {
  // In a process of its own: the handlers stay with the process once installed.
  const std::string program = WriteScript("HANG.EXE", kHangs);
  const std::string marker = (dir_ / "started").string();
  const std::string later = WriteScript("LATER.EXE", "touch \"" + marker + "\"\n");
  const pid_t scanner = fork();
  if (scanner == 0) {
    InstallTerminationHandlers();
    const ExecResult first = Exec(program, "", ChildOutput::kMuted, env_);
    // Each check has its own exit code, 10 to 12, which tells the parent what failed, since test
    // assertions in the forked process would not reach it.
    if (!TerminationRequested()) _exit(10);
    if (first.kind != 2 || first.dos_error != kOk) _exit(11);
    // The stop request stays in force: this start reports an abnormal end without a DOS error, and
    // the marker file must not appear.
    const ExecResult second = Exec(later, "", ChildOutput::kMuted, env_);
    if (second.kind != 2 || second.dos_error != kOk) _exit(12);
    _exit(0);
  }
  // Both pid files show that Exec is running, and so that the handlers are installed, before the
  // signal is sent.
  const pid_t child = PidFrom(dir_ / "child");
  const pid_t grandchild = PidFrom(dir_ / "grandchild");
  ASSERT_GT(child, 0);
  ASSERT_GT(grandchild, 0);
  kill(scanner, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(scanner, &status, 0), scanner);
  EXPECT_TRUE(WIFEXITED(status)) << "SIGTERM only asks; status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(test::WaitFor([&] { return !Alive(child) && !Alive(grandchild); }));
  EXPECT_FALSE(fs::exists(marker)) << "no program starts once a stop was asked for";
}

TEST_F(ExecTest, AHangUpNeitherEndsThisProcessNorReachesTheChild) {
  const std::string program =
      WriteScript("WAIT.EXE",
                  "echo $$ > \"$D/child.tmp\"; mv \"$D/child.tmp\" \"$D/child\"\n"
                  "while [ ! -e \"$D/go\" ]; do sleep 0.05; done\nexit 7\n");
  const pid_t scanner = fork();
  if (scanner == 0) {
    InstallTerminationHandlers();
    const ExecResult result = Exec(program, "", ChildOutput::kMuted, env_);
    // Success needs both the child's normal exit 7 and no pending stop request, because a hang-up
    // must not count as one.
    _exit(result.StatusWord() == 0x0007 && !TerminationRequested() ? 0 : 1);
  }
  // The script now loops until the "go" file exists, so both signals arrive while it is running.
  ASSERT_GT(PidFrom(dir_ / "child"), 0);
  kill(scanner, SIGHUP);
  kill(scanner, SIGPIPE);
  // Creating the empty file releases the script; the stream closes at once.
  std::ofstream(dir_ / "go") << "";
  int status = 0;
  ASSERT_EQ(waitpid(scanner, &status, 0), scanner);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace kelvane::dos
