#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/child_start.h"

namespace kelvane::dos {
namespace {

// The child runs a few system calls and execve; the sanitizers' runtime wants room to spare.
constexpr std::size_t kChildStackBytes = 256 * 1024;

// A child started on our CPU: the one CPU, and ours to give back. Only one thread of a
// process starts such children (EXEC's in the scanner, the tool runner's in a stand-in).
struct Pin {
  pid_t child = 0;
  cpu_set_t one{};
  cpu_set_t ours{};
};
Pin g_pin;

// For BeforeExec in a child pinned to our CPU: the thread that waits for its exec, and the
// CPUs it gets back. Set before the clone; the child reads it while that thread sleeps.
struct Waiting {
  pid_t thread = 0;
  const cpu_set_t* cpus = nullptr;
};
Waiting g_waiting;

struct Start {
  void (*body)(void*);
  void* arg;
};

int RunBody(void* start) {
  const auto* what = static_cast<const Start*>(start);
  what->body(what->arg);
  _exit(127);
}

// The threads of process `pid` as listed now; none once it has been reaped.
std::vector<pid_t> ThreadsOf(pid_t pid) {
  std::vector<pid_t> threads;
  const std::string path = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return threads;
  while (const dirent* entry = readdir(dir)) {
    const long tid = std::strtol(entry->d_name, nullptr, 10);
    if (tid > 0) threads.push_back(static_cast<pid_t>(tid));
  }
  closedir(dir);
  return threads;
}

// The processes thread `tid` of `pid` has started and that are not yet reaped.
std::vector<pid_t> ChildrenOf(pid_t pid, pid_t tid) {
  std::vector<pid_t> children;
  const std::string path =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/children";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return children;
  std::string text;
  char block[512];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  close(fd);
  const char* at = text.c_str();
  for (char* end = nullptr;; at = end) {
    const long child = std::strtol(at, &end, 10);
    if (end == at) break;
    if (child > 0) children.push_back(static_cast<pid_t>(child));
  }
  return children;
}

// The child runs on our memory until its exec, and every CPU that memory has run on gets a
// flush interrupt from us at each later unmap and at our exit, which we wait for; on a virtual
// machine whose idle CPUs are halted each costs more than a small program's whole start. So
// the child runs on our CPU until its exec has let go of our memory (the affinity it inherits
// also holds the exec's own balancing). Just before the exec it gives the thread waiting for
// it that thread's CPUs back (BeforeExec); that thread, woken by the exec, gives them to the
// child and to whatever it has started by then, and once more a little later (SettleChildCpus).
bool PinToOurCpu(Pin& pin) {
  const int cpu = sched_getcpu();
  if (cpu < 0 || sched_getaffinity(0, sizeof pin.ours, &pin.ours) != 0 ||
      CPU_COUNT(&pin.ours) < 2) {
    return false;
  }
  CPU_ZERO(&pin.one);
  CPU_SET(cpu, &pin.one);
  return sched_setaffinity(0, sizeof pin.one, &pin.one) == 0;
}

}  // namespace

void GiveCpusBack(pid_t process, const cpu_set_t& pinned, const cpu_set_t& cpus) {
  // A fork bomb must not keep us here; what it starts past this many is left as it is.
  constexpr std::size_t kMostProcesses = 64;
  std::vector<pid_t> processes{process};
  for (std::size_t next = 0; next < processes.size() && next < kMostProcesses; ++next) {
    const pid_t pid = processes[next];
    // Each thread gets its CPUs before the threads and processes it started are read: what it
    // starts after that inherits them, what it started before is in the next listing.
    std::vector<pid_t> threads;
    for (bool found_new = true; found_new;) {
      found_new = false;
      for (const pid_t tid : ThreadsOf(pid)) {
        if (std::find(threads.begin(), threads.end(), tid) != threads.end()) continue;
        threads.push_back(tid);
        found_new = true;
        cpu_set_t now;
        // A task that has chosen its own CPUs by now keeps them.
        if (sched_getaffinity(tid, sizeof now, &now) == 0 && CPU_EQUAL(&now, &pinned)) {
          sched_setaffinity(tid, sizeof cpus, &cpus);
        }
      }
    }
    for (const pid_t tid : threads) {
      for (const pid_t child : ChildrenOf(pid, tid)) processes.push_back(child);
    }
  }
}

void SettleChildCpus(pid_t child) {
  if (child > 0 && g_pin.child == child) GiveCpusBack(child, g_pin.one, g_pin.ours);
}

pid_t StartChildSharingMemory(void (*body)(void*), void* arg, ChildCpu cpu) {
  void* stack = mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  // A handler of ours must never run in the child, where it would act on our memory: the
  // child starts with everything blocked and unblocks only after it has reset the actions.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  Pin pin;
  const bool pinned = cpu == ChildCpu::kOurs && PinToOurCpu(pin);
  Start start{body, arg};
  g_waiting = pinned ? Waiting{gettid(), &pin.ours} : Waiting{};
  // The stack grows down: the child starts at its top.
  const pid_t pid = clone(RunBody, static_cast<char*>(stack) + kChildStackBytes,
                          CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int clone_error = errno;
  g_waiting = Waiting{};
  if (pinned) {
    sched_setaffinity(0, sizeof pin.ours, &pin.ours);  // already, unless the child never got there
    pin.child = pid;
    g_pin = pin;
    if (pid > 0) GiveCpusBack(pid, pin.one, pin.ours);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  munmap(stack, kChildStackBytes);
  errno = clone_error;
  return pid;
}

void BeforeExec() {
  // Asleep by now, the thread waiting for our exec gets its CPUs back, so that it wakes up
  // wherever it can run at once rather than behind us on the one CPU.
  if (g_waiting.cpus != nullptr) {
    sched_setaffinity(g_waiting.thread, sizeof *g_waiting.cpus, g_waiting.cpus);
  }
}

void ResetSignalsForExec() {
  struct sigaction defaults {};
  sigemptyset(&defaults.sa_mask);
  defaults.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) {
      sigaction(signal_number, &defaults, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace kelvane::dos
