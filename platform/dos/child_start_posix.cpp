#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

#include "platform/dos/child_start.h"

namespace kelvane::dos {
namespace {

// The child runs a few system calls and execve; the sanitizers' runtime wants room to spare.
constexpr std::size_t kChildStackBytes = 256 * 1024;

struct Start {
  void (*body)(void*);
  void* arg;
};

int RunBody(void* start) {
  const auto* what = static_cast<const Start*>(start);
  what->body(what->arg);
  _exit(127);
}

}  // namespace

pid_t StartChildSharingMemory(void (*body)(void*), void* arg) {
  void* stack = mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  // A handler of ours must never run in the child, where it would act on our memory: the
  // child starts with everything blocked and unblocks only after it has reset the actions.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  Start start{body, arg};
  // The stack grows down: the child starts at its top.
  const pid_t pid = clone(RunBody, static_cast<char*>(stack) + kChildStackBytes,
                          CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  munmap(stack, kChildStackBytes);
  errno = clone_error;
  return pid;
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
