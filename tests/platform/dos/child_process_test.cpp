/*
 * Runs real /bin/sh scripts through ChildProcess and checks how each child ends, what it finds
 * around it and what is left of its process group. A test writes a script into a fresh temporary
 * directory, builds a ChildSpec with Spec, starts it, and reads the ChildEnd from Wait or drops
 * the object without waiting. Scripts answer through files in that directory, written under a .tmp
 * name and then renamed, so a polling reader never sees half a file. Grandchildren sleep for a
 * minute, far longer than the tests allow, so one found gone was killed and did not simply finish.
 */
#include "platform/dos/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process_state.h"
#include "tests/support/wait_for.h"

namespace kelvane::dos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pid a script wrote to `file`, waiting (bounded) for it to appear.
pid_t PidFrom(const fs::path& file) {
  pid_t pid = 0;
  test::WaitFor([&] {
    std::ifstream in(file);
    // An empty or missing file counts as not yet there. If the wait runs out the result is not
    // positive, which is why callers check for more than 0 before they use it.
    return static_cast<bool>(in >> pid) && pid > 0;
  });
  return pid;
}

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable string that ends in them.
    std::string pattern = (fs::temp_directory_path() / "kelvane-child-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // With an error code remove_all doesn't throw, so a failed clean-up can't turn a passed test
    // into a failed one.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // A /bin/sh program; `body` may name files in the test directory as $D.
  std::string WriteScript(const std::string& name, const std::string& body, mode_t mode = 0755) {
    const fs::path path = dir_ / name;
    // The stream is a temporary and closes at the end of this statement. It has to, since Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\nD='" << dir_.string() << "'\n" << body;
    // Sets the mode exactly, whatever the umask made of the new file.
    chmod(path.c_str(), mode);
    return path.string();
  }

  ChildSpec Spec(const std::string& program) const {
    ChildSpec spec;
    spec.program = program;
    // The first argument is the program's own name, so anything a test appends becomes $1 in the
    // script.
    spec.arguments = {program};
    spec.environment = {"PATH=/usr/bin:/bin"};
    return spec;
  }

  fs::path dir_;
};

// Starts a background grandchild that would run for a minute; its pid lands in $D/grandchild.
constexpr const char* kStartsGrandchild =
    "sleep 60 &\necho $! > \"$D/grandchild.tmp\"; mv \"$D/grandchild.tmp\" \"$D/grandchild\"\n";

TEST_F(ChildProcessTest, EachWayOfEndingIsReportedAndNothingOfTheGroupOutlivesIt) {
  struct Case {
    const char* name;
    std::string body;
    ChildWait how;
    ChildEnd expected;
  };
  ChildWait limit;
  // Short for the test's sake, yet long enough for the script to write its grandchild's pid before
  // the group is killed.
  limit.time_limit = 300ms;
  int watched = 0;
  ChildWait watcher;
  watcher.watch_interval = 10ms;
  // Asks for the stop at the third call, after about 30 ms. The count is checked at the end of the
  // test, so a call after the stop would show as 4.
  watcher.watcher = [&watched] { return ++watched == 3; };
  const std::string grandchild_then = kStartsGrandchild;
  const Case cases[] = {
      {"exit 0", "exit 0\n", {}, {ChildEnding::kExited, 0, 0, 0}},
      {"exit 255", "exit 255\n", {}, {ChildEnding::kExited, 255, 0, 0}},
      {"exit 7 under a limit", "exit 7\n", limit, {ChildEnding::kExited, 7, 0, 0}},
      {"its own SIGTERM", "kill -TERM $$\nsleep 5\n", {}, {ChildEnding::kSignalled, 0, SIGTERM, 0}},
      {"past the limit", grandchild_then + "wait\n", limit, {ChildEnding::kTimedOut, 0, 0, 0}},
      {"stopped by the watcher",
       grandchild_then + "wait\n",
       watcher,
       {ChildEnding::kStopped, 0, 0, 0}},
      {"ends, leaving a grandchild",
       grandchild_then + "exit 4\n",
       {},
       {ChildEnding::kExited, 4, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A pid left from the case before would be read at once, and as that process is already dead
    // the check would pass without testing anything.
    fs::remove(dir_ / "grandchild");
    ChildProcess child = ChildProcess::Start(Spec(WriteScript("END.SH", c.body)));
    ASSERT_TRUE(child.Started());
    const auto started = std::chrono::steady_clock::now();
    const ChildEnd end = child.Wait(c.how);
    EXPECT_EQ(end.ending, c.expected.ending);
    EXPECT_EQ(end.exit_code, c.expected.exit_code);
    EXPECT_EQ(end.signal, c.expected.signal);
    // Far below the grandchild's 60 seconds, so a Wait that held on until the whole group had
    // finished by itself would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // True for a body that begins with the grandchild lines; the other cases write no pid file.
    if (c.body.rfind(grandchild_then, 0) == 0) {
      const pid_t grandchild = PidFrom(dir_ / "grandchild");
      ASSERT_GT(grandchild, 0);
      // Polled, because the grandchild is not ours to reap and may vanish a little after Wait
      // returns.
      EXPECT_TRUE(test::WaitFor([&] { return !test::Alive(grandchild); })) << grandchild;
    }
  }
  EXPECT_EQ(watched, 3);
}

TEST_F(ChildProcessTest, AStartThatFailsGivesItsErrnoAndNoChild) {
  fs::create_directory(dir_ / "DIR.EXE");
  WriteScript("NOEXEC.SH", "exit 0\n", 0644);
  // A program that does run, so that in the last case the ENOENT can come only from the missing
  // directory.
  const std::string runs = WriteScript("RUNS.SH", "exit 0\n");
  struct Case {
    const char* name;
    std::string program;
    std::string cwd;
    int start_errno;
  };
  const Case cases[] = {
      {"missing program", (dir_ / "NOPE").string(), "", ENOENT},
      {"a directory", (dir_ / "DIR.EXE").string(), "", EACCES},
      {"no execute permission", (dir_ / "NOEXEC.SH").string(), "", EACCES},
      {"a directory to run in that is missing", runs, (dir_ / "GONE").string(), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChildSpec spec = Spec(c.program);
    spec.cwd = c.cwd;
    ChildProcess child = ChildProcess::Start(spec);
    EXPECT_FALSE(child.Started());
    EXPECT_EQ(child.Pid(), 0);
    // Wait is allowed on a child that never started, and is where the errno of the failed start
    // comes out.
    const ChildEnd end = child.Wait();
    EXPECT_EQ(end.ending, ChildEnding::kNotStarted);
    EXPECT_EQ(end.start_errno, c.start_errno);
  }
}

// What the ChildSpec asks for is what the program finds: its directory, exactly its environment,
// its streams, its group or session, and its file size limit.
TEST_F(ChildProcessTest, TheChildRunsAsItsSpecSays) {
  fs::create_directory(dir_ / "WORK");
  // The script writes its answers in the order in which they are read below. sed cuts the stat
  // line up to the closing bracket of the program name, so that $3 is the process group, $4 the
  // session and $5 the terminal. It then tries to write 10000 bytes to `big` and copies its
  // answers to stdout.
  const std::string program = WriteScript(
      "LOOK.SH",
      "{ pwd -P; env | sort; readlink /proc/$$/fd/0\n"
      "  set -- $(sed 's/.*) //' /proc/$$/stat); echo \"pgid=$3 sid=$4\"; echo \"tty=$5\"\n"
      "  echo to-stderr >&2; } > \"$D/look.tmp\" 2>&1\n"
      "mv \"$D/look.tmp\" \"$D/look\"\n"
      "head -c 10000 /dev/zero > big\n"
      "cat \"$D/look\"\n");
  const int capture = memfd_create("child-test", MFD_CLOEXEC);
  ASSERT_GE(capture, 0);
  for (const ChildLeads leads : {ChildLeads::kOwnGroup, ChildLeads::kOwnSession}) {
    const bool session = leads == ChildLeads::kOwnSession;
    SCOPED_TRACE(session ? "own session" : "own group");
    // Both rounds use one descriptor, and the child shares its file offset. Without the truncation
    // and the rewind, the second output would start where the first one ended.
    ASSERT_EQ(ftruncate(capture, 0), 0);
    ASSERT_EQ(lseek(capture, 0, SEEK_SET), 0);
    ChildSpec spec = Spec(program);
    spec.cwd = (dir_ / "WORK").string();
    // The blank and the second equals sign show that a value is passed whole and split only at the
    // first "=".
    spec.environment = {"PATH=/usr/bin:/bin", "KV_VALUE=two words=and more"};
    spec.output = ChildStdout::kDescriptor;
    spec.output_fd = capture;
    spec.leads = leads;
    spec.max_file_bytes = 4096;
    ChildProcess child = ChildProcess::Start(spec);
    ASSERT_TRUE(child.Started());
    const pid_t pid = child.Pid();
    const ChildEnd end = child.Wait();
    EXPECT_EQ(end.ending, ChildEnding::kExited);

    const std::string look = ReadFile(dir_ / "look");
    std::istringstream lines(look);
    std::string line;
    std::getline(lines, line);
    // pwd -P resolves symbolic links, so the expected path must be resolved as well.
    EXPECT_EQ(line, fs::canonical(dir_ / "WORK").string());
    // The loop stops at the first line that starts with "/" and leaves it in `line`: that is the
    // target of the child's stdin, checked after the environment.
    std::string env_lines;
    while (std::getline(lines, line) && line.rfind("/", 0) != 0) env_lines += line + "\n";
    // What the shell adds on its own (PWD, SHLVL, _) is not from us.
    EXPECT_NE(env_lines.find("KV_VALUE=two words=and more\n"), std::string::npos) << env_lines;
    EXPECT_NE(env_lines.find("PATH=/usr/bin:/bin\n"), std::string::npos) << env_lines;
    // HOME is not in the ChildSpec, so finding it would mean that the test's own environment had
    // leaked in.
    EXPECT_EQ(env_lines.find("HOME="), std::string::npos) << env_lines;
    EXPECT_EQ(line, "/dev/null");
    std::getline(lines, line);
    // The child leads its group in both rounds. Only with kOwnSession is it also the session
    // leader; otherwise it stays in the session of the test.
    EXPECT_EQ(line,
              "pgid=" + std::to_string(pid) + " sid=" + std::to_string(session ? pid : getsid(0)));
    std::getline(lines, line);
    // In a session of its own a child has no controlling terminal to be asked anything on.
    if (session) {
      EXPECT_EQ(line, "tty=0");
    }
    std::getline(lines, line);
    EXPECT_EQ(line, "to-stderr");
    // The write is cut exactly at max_file_bytes: 4096 of the 10000 bytes arrive.
    EXPECT_EQ(fs::file_size(dir_ / "WORK" / "big"), 4096u);
    // stdout and stderr went to the descriptor.
    std::string captured(look.size() + 64, '\0');
    // Reads from offset 0 whatever the shared offset is. The 64 spare bytes leave room for a
    // message from a tool that hit the size limit, and for the same reason the text is searched
    // for and not compared whole.
    const ssize_t got = pread(capture, captured.data(), captured.size(), 0);
    ASSERT_GE(got, 0);
    captured.resize(static_cast<std::size_t>(got));
    EXPECT_NE(captured.find(look), std::string::npos) << captured;
    // Otherwise a second round that wrote nothing would be judged by the first one's answers.
    fs::remove(dir_ / "look");
  }
  close(capture);
}

// One stack serves every child until its exec: children started from several threads at once
// must each run their own program with their own arguments.
TEST_F(ChildProcessTest, ThreadsStartingChildrenAtOnceEachGetTheirOwn) {
  const std::string program = WriteScript("ECHO.SH", "exit \"$1\"\n");
  constexpr int kThreads = 8;
  constexpr int kStartsEach = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kStartsEach; ++i) {
        // An exit status has eight bits, hence the remainder. The 320 starts use 0 to 255 and then
        // 0 to 63 again, and within one thread the 40 codes all differ, so a child that got
        // another's arguments shows up.
        const int code = (t * kStartsEach + i) % 256;
        ChildSpec spec = Spec(program);
        spec.arguments.push_back(std::to_string(code));
        ChildProcess child = ChildProcess::Start(spec);
        const ChildEnd end = child.Wait();
        // Counted in an atomic and checked once after the joins, which keeps the assertions out of
        // the threads.
        if (end.ending != ChildEnding::kExited || end.exit_code != code) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0) << "of " << kThreads * kStartsEach << " starts";
}

TEST_F(ChildProcessTest, AChildLeftWithoutAWaitTakesItsGroupWithIt) {
  const std::string program = WriteScript(
      "STAY.SH", std::string("echo $$ > \"$D/child.tmp\"; mv \"$D/child.tmp\" \"$D/child\"\n") +
                     kStartsGrandchild + "wait\n");
  pid_t child_pid = 0;
  {
    const ChildProcess child = ChildProcess::Start(Spec(program));
    ASSERT_TRUE(child.Started());
    child_pid = child.Pid();
    // Equal pids show that the script is the started process itself, with nothing in between.
    ASSERT_EQ(PidFrom(dir_ / "child"), child_pid);
    // Both pids must be on disk before the block ends, since the destructor may kill the group
    // before the script gets that far.
    ASSERT_GT(PidFrom(dir_ / "grandchild"), 0);
  }
  const pid_t grandchild = PidFrom(dir_ / "grandchild");
  // Checked without waiting: the child has to be gone by the time the destructor returns, while
  // the grandchild may take a moment longer.
  EXPECT_FALSE(test::Alive(child_pid));
  EXPECT_TRUE(test::WaitFor([&] { return !test::Alive(grandchild); })) << grandchild;
}

}  // namespace
}  // namespace kelvane::dos
