#include "platform/dos/child_start.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cpus.h"

namespace kelvane::dos {
namespace {

namespace fs = std::filesystem;
using test::AllowedCpus;
using test::CpuList;
using test::OurCpus;

cpu_set_t Only(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return one;
}

// What a child pinned to one CPU started before it got our CPUs back: its threads and its
// children get them too, down the tree; a task that chose its own CPUs keeps them.
TEST(ChildStartTest, GiveCpusBackReachesEveryTaskStartedWhilePinned) {
  const std::vector<int> cpus = CpuList(OurCpus());
  if (cpus.size() < 2) GTEST_SKIP() << "one CPU: nothing is pinned";
  const cpu_set_t pinned = Only(cpus[0]);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    setpgid(0, 0);
    sched_setaffinity(0, sizeof pinned, &pinned);
    std::thread([] { pause(); }).detach();
    pid_t pids[2];
    pids[0] = fork();  // inherits the one CPU
    if (pids[0] == 0) {
      if (fork() == 0) pause();  // and so does its own child
      pause();
    }
    pids[1] = fork();
    if (pids[1] == 0) {
      const cpu_set_t own = Only(cpus[1]);
      sched_setaffinity(0, sizeof own, &own);
      pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // all of them have started
    (void)!write(ready[1], pids, sizeof pids);
    pause();
    _exit(0);
  }
  close(ready[1]);
  pid_t pids[2] = {0, 0};
  ASSERT_EQ(read(ready[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
  close(ready[0]);
  const std::string ours = AllowedCpus(getpid());
  ASSERT_EQ(AllowedCpus(pids[0]), std::to_string(cpus[0]));

  GiveCpusBack(child, pinned, OurCpus());

  std::vector<pid_t> threads;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/task")) {
    threads.push_back(std::stoi(entry.path().filename().string()));
  }
  EXPECT_EQ(threads.size(), 2u);
  for (const pid_t tid : threads) EXPECT_EQ(AllowedCpus(child, tid), ours) << "thread " << tid;
  EXPECT_EQ(AllowedCpus(pids[0]), ours);
  std::ifstream its_children("/proc/" + std::to_string(pids[0]) + "/task/" +
                             std::to_string(pids[0]) + "/children");
  pid_t grandchild = 0;
  ASSERT_TRUE(its_children >> grandchild);
  EXPECT_EQ(AllowedCpus(grandchild), ours);
  EXPECT_EQ(AllowedCpus(pids[1]), std::to_string(cpus[1]));

  kill(-child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace
}  // namespace kelvane::dos
