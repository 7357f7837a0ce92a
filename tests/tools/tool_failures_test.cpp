// A real tool that gives no answer (not found, not started, killed by a signal, out of time)
// makes its stand-in end by a signal, so that the scanner sees neither "damaged" nor "clean";
// a stand-in works without a PATH; and no tool outlives its stand-in.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/stand_in_harness.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

constexpr int kAbnormalEnd = 2;  // the DOS termination kind of a child ended by a signal

class ToolFailuresTest : public StandInTest {
 protected:
  ToolFailuresTest() {
    drive_.MakeDir("WORK");
    drive_.MakeDir("EMPTY");
    drive_.MakeDir("SRC");
    drive_.WriteFile("SRC/GAME.EXE", NoisyText(5000, 7));
    drive_.WriteFile("SRC/README.TXT", "hello\r\n");
    EXPECT_EQ(RunHost("zip", "-q " + Host("UP/SOUND.ZIP") + " GAME.EXE README.TXT", Host("SRC")),
              0);
    EXPECT_EQ(RunHost("arj", "a -y " + Host("UP/SOUND.ARJ") + " GAME.EXE README.TXT", Host("SRC")),
              0);
    EXPECT_EQ(RunHost("jlha", "a " + Host("UP/SOUND.LZH") + " GAME.EXE README.TXT", Host("SRC")),
              0);
    drive_.WriteFile("UP/NOTES.TXT", "plain text\r\n");
  }

  // A fifo that no one writes to: whoever opens it as its archive waits for ever.
  void MakeFifo(const std::string& relative) { ASSERT_EQ(mkfifo(Host(relative).c_str(), 0600), 0); }

  // An unzip that never ends, found first on the PATH.
  dos::Environment WithSlowUnzip(
      const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    drive_.MakeDir("SLOW");
    drive_.WriteFile("SLOW/unzip", "#!/bin/sh\nexec sleep 600\n");
    fs::permissions(Host("SLOW/unzip"), fs::perms::owner_exec, fs::perm_options::add);
    std::vector<std::pair<std::string, std::string>> env = extra;
    const char* path = std::getenv("PATH");
    env.emplace_back("PATH", Host("SLOW") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    return StandInEnvironment(env);
  }

  std::vector<std::string> Outside() const {
    std::vector<std::string> outside;
    for (const std::string& entry : AllEntries()) {
      if (entry.rfind("C/WORK/", 0) != 0) outside.push_back(entry);
    }
    return outside;
  }
};

struct Call {
  const char* program;
  const char* tail;
};

const Call kSoundCalls[] = {
    {"PKUNZIP.EXE", " -t C:\\UP\\SOUND.ZIP"}, {"PKUNZIP.EXE", " -O C:\\UP\\SOUND.ZIP C:\\WORK"},
    {"ARJ.EXE", " t C:\\UP\\SOUND.ARJ"},      {"ARJ.EXE", " e -y C:\\UP\\SOUND.ARJ C:\\WORK\\"},
    {"LHA.EXE", " t C:\\UP\\SOUND.LZH"},      {"LHA.EXE", " e C:\\UP\\SOUND.LZH C:\\WORK\\"},
};

TEST_F(ToolFailuresTest, WithoutAPathTheToolsStillRun) {
  // A telnet daemon hands its door little more than TERM.
  for (const char* path : {"(unset)", ""}) {
    dos::Environment env = StandInEnvironment();
    if (std::string(path) == "(unset)") {
      env.Unset("PATH");
    } else {
      env.Set("PATH", path);
    }
    for (const Call& call : kSoundCalls) {
      SCOPED_TRACE(std::string("PATH ") + path + ": " + call.program + call.tail);
      EXPECT_EQ(RunStandIn(call.program, call.tail, env), 0);
    }
    EXPECT_EQ(Entries(Host("WORK")),
              (std::vector<std::string>{"GAME.EXE", "GAME~1.EXE", "GAME~2.EXE", "README.TXT",
                                        "README~1.TXT", "README~2.TXT"}));
    fs::remove_all(Host("WORK"));
    drive_.MakeDir("WORK");
  }
}

TEST_F(ToolFailuresTest, AToolThatCannotBeFoundGivesNoVerdict) {
  // A tool planted in the current directory (C:\) or a relative PATH entry is never run.
  const std::string planted = "#!/bin/sh\necho ran > " + Host("PLANTED.RAN") + "\nexit 0\n";
  for (const char* dir : {"", "UP/"}) {
    for (const char* tool : {"unzip", "arj", "lhasa", "lsar", "clamscan"}) {
      const std::string name = std::string(dir) + tool;
      drive_.WriteFile(name, planted);
      fs::permissions(Host(name), fs::perms::owner_exec, fs::perm_options::add);
    }
  }
  std::vector<Call> calls(std::begin(kSoundCalls), std::end(kSoundCalls));
  calls.push_back({"SCAN.EXE", " /a /Nomem /Nopause C:\\UP\\NOTES.TXT"});
  for (const std::string& path :
       {Host("EMPTY"), std::string("UP::."), std::string("/nonexistent")}) {
    for (const Call& call : calls) {
      SCOPED_TRACE("PATH " + path + ": " + call.program + call.tail);
      const std::vector<std::string> before = Outside();
      const int status = RunStandIn(call.program, call.tail, {{"PATH", path}});
      EXPECT_EQ(status >> 8, kAbnormalEnd) << "status " << status;
      EXPECT_TRUE(Entries(Host("WORK")).empty());
      EXPECT_EQ(Outside(), before);
    }
  }
  EXPECT_FALSE(drive_.Exists("PLANTED.RAN"));
}

// Found on the PATH, but the kernel will not run it: the stand-in learns of it from its child,
// which never gets as far as the tool. An exit status from such a child would be a verdict.
TEST_F(ToolFailuresTest, AToolFoundButNotStartableGivesNoVerdict) {
  drive_.MakeDir("TOOLS");
  const struct {
    const char* label;
    const char* contents;
  } kUnstartable[] = {
      {"neither a program nor a script", "plain words, no magic number\n"},
      {"a script whose interpreter is missing", "#!/nonexistent/interpreter\nexit 0\n"},
  };
  std::vector<Call> calls(std::begin(kSoundCalls), std::end(kSoundCalls));
  calls.push_back({"SCAN.EXE", " /a /Nomem /Nopause C:\\UP\\NOTES.TXT"});
  for (const auto& unstartable : kUnstartable) {
    for (const char* tool : {"unzip", "arj", "lhasa", "lsar", "clamscan"}) {
      const std::string name = std::string("TOOLS/") + tool;
      drive_.WriteFile(name, unstartable.contents);
      fs::permissions(Host(name), fs::perms::owner_exec, fs::perm_options::add);
    }
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(unstartable.label) + ": " + call.program + call.tail);
      const std::vector<std::string> before = Outside();
      const int status = RunStandIn(call.program, call.tail, {{"PATH", Host("TOOLS")}});
      EXPECT_EQ(status >> 8, kAbnormalEnd) << "status " << status;
      EXPECT_TRUE(Entries(Host("WORK")).empty());
      EXPECT_EQ(Outside(), before);
    }
  }
}

TEST_F(ToolFailuresTest, AToolPastItsTimeLimitGivesNoVerdict) {
  const int status = RunStandIn("PKUNZIP.EXE", " -t C:\\UP\\SOUND.ZIP",
                                WithSlowUnzip({{"KELVANE_TOOL_TIMEOUT", "1"}}));
  EXPECT_EQ(status >> 8, kAbnormalEnd) << "status " << status;
}

TEST_F(ToolFailuresTest, AFifoAsTheArchiveGivesNoVerdictAtOnce) {
  MakeFifo("UP/SLOW.ZIP");
  for (const char* tail : {" -t C:\\UP\\SLOW.ZIP", " -O C:\\UP\\SLOW.ZIP C:\\WORK"}) {
    SCOPED_TRACE(tail);
    const int status = RunStandIn("PKUNZIP.EXE", tail);
    EXPECT_EQ(status >> 8, kAbnormalEnd) << "status " << status;
  }
}

TEST_F(ToolFailuresTest, AToolKilledByASignalGivesNoVerdict) {
  const dos::Environment env = WithSlowUnzip();
  for (int signal_number : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const int stand_in = SpawnStandIn("PKUNZIP.EXE", "-t C:\\UP\\SOUND.ZIP", env);
    ASSERT_GT(stand_in, 0);
    const int tool = FirstChildOf(stand_in);
    ASSERT_GT(tool, 0) << "unzip did not start";
    kill(tool, signal_number);
    const int status = WaitFor(stand_in);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
  }
}

TEST_F(ToolFailuresTest, NoToolOutlivesItsStandIn) {
  const dos::Environment env = WithSlowUnzip();
  // SIGKILL as when the scanner's whole group is killed; the others as a polite end.
  for (int signal_number : {SIGKILL, SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal_number);
    const int stand_in = SpawnStandIn("PKUNZIP.EXE", "-t C:\\UP\\SOUND.ZIP", env);
    ASSERT_GT(stand_in, 0);
    const int tool = FirstChildOf(stand_in);
    ASSERT_GT(tool, 0) << "unzip did not start";
    kill(stand_in, signal_number);
    const int status = WaitFor(stand_in);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
    const bool gone = GoneSoon(tool);
    EXPECT_TRUE(gone) << "unzip " << tool << " still runs";
    if (!gone) kill(tool, SIGKILL);
  }
}

}  // namespace
}  // namespace kelvane::test
