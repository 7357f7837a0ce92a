#pragma once
// A host program started as a child process and waited for: the one way this platform starts
// programs, for EXEC and for any other program that runs tools of its own.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvane::dos {

/// Where a child's stdin comes from.
enum class ChildStdin {
  kNull,      ///< /dev/null: a child must never wait for keys nobody will type
  kTerminal,  ///< the terminal on this process's stdin: the child's group has it (its keys,
              ///< Ctrl-C included) until the child ends, then this process takes it back. A
              ///< stdin that is no terminal this process has in the foreground, or a child in a
              ///< session of its own, gets /dev/null instead.
};

/// Where a child's stdout and stderr go (both to the same place).
enum class ChildStdout {
  kNull,        ///< /dev/null
  kInherited,   ///< shared with this process
  kDescriptor,  ///< ChildSpec::output_fd
};

/// What the child leads. Either way its process group is its own, numbered as its pid, so that
/// killing the group ends whatever it started too.
enum class ChildLeads {
  kOwnGroup,    ///< a process group of its own in this process's session
  kOwnSession,  ///< a session of its own: no controlling terminal, so nothing can prompt on one
};

/// Everything a child is started with.
struct ChildSpec {
  std::string program;                   ///< host path, used as it is (no search)
  std::vector<std::string> arguments;    ///< the whole argument vector; [0] is the name it sees
  std::vector<std::string> environment;  ///< exactly these "NAME=value" entries
  std::string cwd;                       ///< empty: this process's working directory
  ChildStdin input = ChildStdin::kNull;
  ChildStdout output = ChildStdout::kNull;
  int output_fd = -1;  ///< for ChildStdout::kDescriptor
  ChildLeads leads = ChildLeads::kOwnGroup;
  /// Largest file the child may write (the soft RLIMIT_FSIZE, never above the hard one); 0
  /// leaves the limit as it is.
  std::uint64_t max_file_bytes = 0;
};

/// How a child ended.
enum class ChildEnding {
  kExited,      ///< ended on its own; ChildEnd::exit_code holds its status
  kSignalled,   ///< killed by a signal that Wait did not send (ChildEnd::signal)
  kTimedOut,    ///< ran past the time limit; its group was killed
  kStopped,     ///< the watcher asked for it; its group was killed
  kNotStarted,  ///< never ran its program (ChildEnd::start_errno)
  kLost,        ///< it ran, but its end could not be learned (someone else reaped it)
};

/// What became of one child.
struct ChildEnd {
  ChildEnding ending = ChildEnding::kNotStarted;
  int exit_code = 0;    ///< kExited: the exit status, 0 to 255
  int signal = 0;       ///< kSignalled: the signal's number
  int start_errno = 0;  ///< kNotStarted: the errno of the step that failed (execve's, mostly)
};

/// How long Wait waits, and who else may end the child.
struct ChildWait {
  /// Measured from the call to Wait; zero for no limit.
  std::chrono::milliseconds time_limit{0};
  /// Called about every `watch_interval` while the child runs; returning true ends it
  /// (ChildEnding::kStopped). Empty: no watcher.
  std::function<bool()> watcher;
  std::chrono::milliseconds watch_interval{50};
};

/// One child process. Its program runs with every signal at its default and none blocked, and
/// is killed (SIGKILL) should this process die first. The object owns the child: one that goes
/// without Wait takes the child's whole group with it.
class ChildProcess {
 public:
  /// Starts `spec`. No page tables are copied: the child shares this process's memory until its
  /// exec, and Start returns once it has exec'd or failed, so that by then its group, session
  /// and terminal are set. Safe to call from several threads. A child that failed before or at
  /// its exec has been reaped by the time Start returns: Started() is false and Wait gives
  /// kNotStarted with its errno.
  static ChildProcess Start(const ChildSpec& spec);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  /// Whether the program runs (or ran): false after a failed start.
  bool Started() const { return pid_ > 0; }
  /// The child's pid, which is also its process group's number; 0 after a failed start.
  pid_t Pid() const { return pid_; }

  /// Kills the child's whole process group (SIGKILL); nothing once it has been reaped. A signal
  /// handler that must end the child does the same with kill(-Pid(), SIGKILL).
  void KillGroup() const;

  /// Waits for the child to end, at most `how.time_limit`, and kills its group at the limit or
  /// when the watcher asks. Signals that interrupt the wait do not end it. Once the child has
  /// ended, whatever it left running in its group is killed too, the child is reaped and a
  /// terminal it had is taken back. Call it once; later calls give kLost.
  ChildEnd Wait(const ChildWait& how = {});

 private:
  ChildProcess(pid_t pid, int pidfd, bool has_terminal, int start_errno)
      : pid_(pid), pidfd_(pidfd), has_terminal_(has_terminal), start_errno_(start_errno) {}

  pid_t pid_ = 0;
  int pidfd_ = -1;
  bool has_terminal_ = false;
  int start_errno_ = 0;
  bool reaped_ = false;
};

}  // namespace kelvane::dos
