#pragma once
// Runs a built program as a real child process, the way a BBS's batch file starts it.

#include <string>
#include <vector>

namespace kelvane::test {

/// One start of a program.
struct ChildRun {
  std::string program;            ///< host path of the executable
  std::vector<std::string> args;  ///< arguments after the program name
  std::vector<std::string> env;   ///< the whole environment, "NAME=value" entries
  std::string cwd;                ///< host working directory of the child
  int stdio_fd = -1;              ///< when set, the child's stdin and stdout (a caller on stdio)
  int stderr_fd = -1;             ///< when set, the child's stderr
};

/// Starts the program with stdin, stdout and stderr on /dev/null (stdin and stdout on
/// `stdio_fd` when it is set), waits for it, and returns
/// its exit status (0..255), 128 + the signal number when a signal ended it, or -1 when it
/// could not be started.
int RunChild(const ChildRun& run);

/// Starts the program as RunChild does without waiting for it: its pid, or -1.
int StartChild(const ChildRun& run);

/// Waits for a child of StartChild; its status as RunChild gives it.
int AwaitChild(int pid);

}  // namespace kelvane::test
