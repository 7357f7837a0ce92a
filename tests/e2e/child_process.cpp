/*
 * Starts a program by fork and exec and turns its wait status into one number. RunChild is
 * StartChild followed by AwaitChild; a caller that needs the child to keep running uses the two
 * separately.
 */
#include "tests/e2e/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvane::test {

int RunChild(const ChildRun& run) {
  const int pid = StartChild(run);
  return pid < 0 ? -1 : AwaitChild(pid);
}

int StartChild(const ChildRun& run) {
  std::vector<std::string> argv_text = {run.program};
  argv_text.insert(argv_text.end(), run.args.begin(), run.args.end());
  // These pointers refer into argv_text, which must not grow or go away before the exec.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = run.env;
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int null_fd = open("/dev/null", O_RDWR);
    // /dev/null goes on all three first, so a descriptor the caller leaves unset never reaches the
    // test's own streams.
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
    }
    if (run.stdio_fd >= 0) {
      dup2(run.stdio_fd, 0);
      dup2(run.stdio_fd, 1);
    }
    if (run.stderr_fd >= 0) dup2(run.stderr_fd, 2);
    if (chdir(run.cwd.c_str()) != 0) _exit(127);
    execve(run.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

int AwaitChild(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal handled by the test can interrupt the wait; only other errors end it.
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL (9), for example, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace kelvane::test
