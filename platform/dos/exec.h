#pragma once
// DOS EXEC (load and execute) over the host: starts a host program directly, never through
// a shell, and reports its end as DOS's return status.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/environment.h"
#include "platform/dos/errors.h"

namespace kelvane::dos {

/// What a child does with the console. Its stdin is /dev/null either way: a child must never
/// wait for keys nobody will type.
enum class ChildOutput {
  kMuted,      ///< stdout and stderr on /dev/null, so the child cannot disturb the screen
  kInherited,  ///< stdout and stderr shared with this process
};

/// The outcome of one EXEC.
struct ExecResult {
  /// The DOS error of the start; 0 when the child was started (only then do `kind` and
  /// `code` mean anything).
  IoResult dos_error = kOk;
  /// Termination kind: 0 normal end, 1 ended by Ctrl-C (SIGINT), 2 any other abnormal end
  /// (killed by another signal).
  std::uint8_t kind = 0;
  /// The exit code's low byte for a normal end; 0 otherwise.
  std::uint8_t code = 0;

  /// The return status as DOS function 4Dh gives it: kind in the high byte, code in the low.
  std::uint16_t StatusWord() const { return static_cast<std::uint16_t>((kind << 8) | code); }
};

/// Where a child's stdin comes from.
enum class ChildInput {
  kNull,      ///< /dev/null: a child must never wait for keys nobody will type
  kTerminal,  ///< the terminal on this process's stdin (an interactive DOS shell): the child's
              ///< group has it (its keys, Ctrl-C included) until the child ends, then this
              ///< process takes it back. A stdin that is no terminal this process has in the
              ///< foreground (scripted keys) stays this process's: the child gets /dev/null.
};

/// How long a child may run, what is done to it at the end of that time, and its stdin.
struct ExecOptions {
  /// Seconds the child may run; 0 for no limit. At the limit its whole process group is
  /// killed (SIGKILL) and the end is abnormal (kind 2).
  unsigned time_limit_s = 0;
  ChildInput input = ChildInput::kNull;
};

/// DOS hands a child at most this many characters of its command tail.
inline constexpr std::size_t kMaxCommandTail = 126;

/// The arguments a child receives for `command_tail`: the tail split at blanks and tabs, empty
/// pieces dropped. Nothing else is interpreted (no quotes, no wildcards, no variables). A tail
/// longer than kMaxCommandTail gives nullopt: cut, it would be another command.
std::optional<std::vector<std::string>> CommandTailArguments(std::string_view command_tail);

/// Starts `host_program` (a host path, used as it is, no search) with the arguments of
/// `command_tail` (see CommandTailArguments), in this process's current working directory,
/// with exactly the entries of `env`, all signals at their defaults and none blocked, in a
/// process group of its own and killed (SIGKILL) should this process die first, and waits for
/// it to end, at most `options.time_limit_s`. A tail longer than kMaxCommandTail is refused
/// before anything starts (`dos_error` kNotEnoughMemory, as DOS refuses what does not fit). When it
/// ends, whatever of its group is left is killed too. Meanwhile SIGINT and SIGQUIT do not end this
/// process (ignored, or requests to stop when the termination handlers are installed), and SIGCHLD
/// is at its default; the previous dispositions are back on return. While termination is requested
/// (termination.h) no child is started: the result is an abnormal end (kind 2). A start the host
/// refuses comes back as `dos_error` (ENOENT 2, ENOTDIR 3, EACCES/EPERM 5 (a directory, a file
/// without execute permission), ENOMEM/E2BIG 8, ENOEXEC 11, through DosErrorFromErrno); a child
/// that ran is never reported as a start error, and a start error is never reported as an exit
/// code.
ExecResult Exec(const std::string& host_program, std::string_view command_tail, ChildOutput output,
                const Environment& env, const ExecOptions& options = {});

/// As Exec, with the child's whole argument vector given (`arguments[0]` is the name it sees),
/// passed on unsplit and uncut. A NUL byte cannot be passed: an argument holding one is cut
/// there by the host.
ExecResult ExecArguments(const std::string& host_program, std::vector<std::string> arguments,
                         ChildOutput output, const Environment& env,
                         const ExecOptions& options = {});

}  // namespace kelvane::dos
