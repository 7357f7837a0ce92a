// The tools a stand-in starts run as they would from a shell: on every CPU the stand-in may
// use, from their first instruction on, and so does what they start in turn.

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/cpus.h"
#include "tests/tools/stand_in_harness.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

class ToolProcessTest : public StandInTest {};

// An unzip that reads its own CPUs without starting anything, asks nproc (which it starts),
// and says the archive is sound; found first on the PATH.
TEST_F(ToolProcessTest, EveryToolAndWhatItStartsSeesEveryCpuWeMayUse) {
  const std::size_t cpus = CpuList(OurCpus()).size();
  if (cpus < 2) GTEST_SKIP() << "one CPU: a tool confined to one could not be told apart";
  drive_.MakeDir("SRC");
  drive_.WriteFile("SRC/README.TXT", "hello\r\n");
  ASSERT_EQ(RunHost("zip", "-q " + Host("UP/CPUS.ZIP") + " README.TXT", Host("SRC")), 0);
  const std::string seen = Host("CPUS/seen");
  drive_.WriteFile("CPUS/unzip",
                   "#!/bin/sh\n"
                   "while IFS= read -r line; do\n"
                   "  case \"$line\" in Cpus_allowed_list:*) own=${line#*:};; esac\n"
                   "done < /proc/$$/status\n"
                   "printf '%s %s\\n' $own \"$(nproc)\" >> '" +
                       seen + "'\n");
  fs::permissions(Host("CPUS/unzip"), fs::perms::owner_exec, fs::perm_options::add);
  const char* path = std::getenv("PATH");
  dos::Environment env = StandInEnvironment(
      {{"PATH", Host("CPUS") + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
  // nproc would take these over what it may use.
  env.Unset("OMP_NUM_THREADS");
  env.Unset("OMP_THREAD_LIMIT");

  constexpr int kRuns = 300;
  for (int run = 0; run < kRuns; ++run) {
    ASSERT_EQ(RunStandIn("PKUNZIP.EXE", " -t C:\\UP\\CPUS.ZIP", env), 0) << "run " << run;
  }
  const std::string expected = AllowedCpus(getpid()) + " " + std::to_string(cpus);
  std::ifstream lines_seen(seen);
  int lines = 0;
  int fewer = 0;
  for (std::string line; std::getline(lines_seen, line); ++lines) {
    if (line != expected && ++fewer <= 5) ADD_FAILURE() << "run " << lines << " saw " << line;
  }
  EXPECT_EQ(lines, kRuns);
  EXPECT_EQ(fewer, 0) << "of " << kRuns << " runs, expected \"" << expected << "\" each";
}

}  // namespace
}  // namespace kelvane::test
