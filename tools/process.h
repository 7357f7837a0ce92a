#pragma once
// The stand-ins' only door to the host: starting the real Linux tools, with a time limit, and
// the few file-system calls that std::filesystem does not offer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::tools {

/// How a real tool ended.
enum class Ending {
  kExited,     ///< ended on its own; `exit_code` holds its status
  kSignalled,  ///< killed by a signal it did not get from us
  kTimedOut,   ///< ran past the time limit and was killed
  kStopped,    ///< the watcher asked for it to be killed (for example an extraction too big)
  kNotStarted  ///< could not be started at all (missing program, exec failure)
};

/// What became of one run of a real tool.
struct ToolResult {
  Ending ending = Ending::kNotStarted;
  int exit_code = -1;  ///< meaningful only for kExited
  std::string output;  ///< stdout (and stderr, merged) when capture was asked for

  /// True only for a tool that ended by itself with exit status 0.
  bool Ok() const { return ending == Ending::kExited && exit_code == 0; }
};

/// Whether the tool's stdout and stderr are kept for the caller or thrown away.
enum class Capture { kDiscard, kKeep };

/// A run of one real tool: argv[0] is looked up on the host PATH, never through a shell.
struct ToolRun {
  std::vector<std::string> argv;
  std::string cwd;  ///< empty: this process's working directory
  Capture capture = Capture::kDiscard;
  /// Largest file the tool may write (RLIMIT_FSIZE); 0 for no limit.
  std::uint64_t max_file_bytes = 0;
  /// Called about every 50 ms while the tool runs; returning true kills it (Ending::kStopped).
  std::function<bool()> watcher;
};

/// The time limit for every real tool: KELVANE_TOOL_TIMEOUT seconds (a positive integer),
/// 600 when unset or unreadable.
std::chrono::milliseconds ToolTimeout();

/// Starts the tool with stdin on /dev/null in a process group of its own, waits for it for at
/// most ToolTimeout() and kills the whole group when the limit or the watcher says so.
ToolResult RunTool(const ToolRun& run);

/// Replaces this process by `argv` (PATH search) with the terminal left as it is: for the
/// command interpreter, which is interactive. Returns only when the exec failed (errno text).
std::string ExecReplacing(const std::vector<std::string>& argv);

/// Creates a fresh private directory (mode 0700) named `prefix` + random letters inside
/// `parent`. Returns nullopt when it cannot be made.
std::optional<std::string> MakePrivateDir(const std::string& parent, const std::string& prefix);

}  // namespace kelvane::tools
