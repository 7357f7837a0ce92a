#pragma once
// The stand-ins' only door to the host: starting the real Linux tools, with a time limit, and
// the few file-system calls that std::filesystem does not offer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

/// A run of one real tool: argv[0] is looked up once over ToolSearchPath() and started by its
/// full path, never through a shell.
struct ToolRun {
  std::vector<std::string> argv;
  std::string cwd;  ///< empty: this process's working directory
  Capture capture = Capture::kDiscard;
  /// Largest file the tool may write (RLIMIT_FSIZE); 0 for no limit.
  std::uint64_t max_file_bytes = 0;
  /// Called about every 50 ms while the tool runs; returning true kills it (Ending::kStopped).
  std::function<bool()> watcher;
};

/// The time limit for every real tool: a little less than the limit under which the scanner runs
/// this stand-in (KELVANE_TOOL_TIMEOUT, read by the one rule the scanner uses), so that a tool
/// killed at its limit still leaves this stand-in the time to remove what it left behind.
std::chrono::milliseconds ToolTimeout();

/// The directories the tools are looked up in, and the PATH they run with: this process's
/// PATH, or the system's directories when it has none or an empty one (a telnet daemon hands
/// its door little more than TERM).
std::string ToolSearchPath();

/// Thrown by RunTool when a tool gave no answer at all: it could not be started, was killed by
/// a signal or ran past its limit. Nothing may be concluded from such a run, so the stand-in
/// lets it unwind (removing its staging directories) and ends by EndWithoutVerdict.
struct NoAnswer {
  Ending ending = Ending::kNotStarted;
  int signal = 0;  ///< the signal that killed the tool, for kSignalled
  std::string tool;
  /// kExited: an exit status by which the tool itself says it could not do its work.
  int exit_code = -1;
  /// Why there is no verdict, in words a SysOp can act on (the NOVERDICT report line); empty:
  /// made from the other fields.
  std::string reason;
};

/// Gives up on a verdict for `reason` (see NoAnswer): the stand-in unwinds and ends by
/// EndWithoutVerdict.
[[noreturn]] void NoVerdict(std::string reason);

/// Starts the tool with stdin on /dev/null in a session of its own (no controlling terminal, so
/// that nothing can prompt on one), with
/// ToolSearchPath() as its PATH, and waits for it for at most ToolTimeout(); kills the whole
/// group when the limit or the watcher says so. The tool dies with this process (also when
/// this one is killed outright), and SIGTERM, SIGHUP or SIGINT to this process end the tool's
/// group first. Returns the result for a tool that exited or that the watcher stopped; throws
/// NoAnswer for one that could not start, died by a signal or timed out.
ToolResult RunTool(const ToolRun& run);

/// Ends this process by a signal, so that its parent sees an abnormal end and no exit status
/// that could pass for a verdict: the tool's own signal when it was killed by one, SIGABRT
/// (with no core dump) when it could not start or timed out. The reason goes to the report
/// file first.
[[noreturn]] void EndWithoutVerdict(const NoAnswer& why);

/// Replaces this process by `argv` (argv[0] looked up over ToolSearchPath(), which also
/// becomes its PATH) with the terminal left as it is: for the command interpreter, which is
/// interactive. Returns only when the exec failed (errno text).
std::string ExecReplacing(const std::vector<std::string>& argv);

/// What became of placing a file under a new name.
enum class Placed {
  kPlaced,  ///< the file now stands under the new name and is gone from its old place
  kTaken,   ///< something (a file, a link, anything) already has the name; nothing changed
  kFailed   ///< it could not be moved or copied; nothing is left under the new name
};

/// Moves the regular file `from` to `to` (copying it across file systems) without ever
/// replacing what stands at `to` or writing through a link there.
Placed PlaceAsNew(const std::string& from, const std::string& to);

/// A regular file found by RegularFilesIn.
struct TreeFile {
  std::string path;  ///< host path, below the directory walked
  std::uint64_t size_bytes = 0;
  unsigned mode = 0;  ///< its permission bits
};

/// What RegularFilesIn found.
struct TreeFiles {
  std::vector<TreeFile> files;
  /// False when some directory could not be read in full (a path too long, a directory
  /// swapped for something else, a read error): `files` is then only part of the tree.
  bool whole = true;
};

/// Every regular file anywhere below `dir`, found without following a symbolic link: one look
/// at each entry, and each directory read only when it is still the one listed in its parent.
/// An entry that vanishes during the walk is passed over; a directory that cannot be read is
/// passed over too, and marks the result as not whole.
TreeFiles RegularFilesIn(const std::string& dir);

/// Removes the directory `dir` and everything below it without following a symbolic link,
/// however deep it is. Returns false when something could not be removed.
bool RemoveTree(const std::string& dir);

/// Creates a fresh private directory (mode 0700) named `prefix` + random letters inside
/// `parent`. Returns nullopt when it cannot be made.
std::optional<std::string> MakePrivateDir(const std::string& parent, const std::string& prefix);

/// A fresh private directory (mode 0700) in TMPDIR, named kLockedDirPrefix + random letters,
/// locked (flock) by this process for as long as the object lives and removed with everything
/// in it when it goes. A stand-in killed outright leaves it unlocked: SweepAbandonedDirs then
/// removes it at the next start.
class LockedDir {
 public:
  /// Nullopt when no such directory can be made.
  static std::optional<LockedDir> Make();
  ~LockedDir();
  LockedDir(LockedDir&& other) noexcept;
  LockedDir& operator=(LockedDir&&) = delete;
  LockedDir(const LockedDir&) = delete;
  LockedDir& operator=(const LockedDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  LockedDir(std::string path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  std::string path_;
  int lock_fd_ = -1;
};

/// The name every LockedDir begins with.
inline constexpr char kLockedDirPrefix[] = "kelvane-unpack-";

/// Removes every LockedDir in TMPDIR whose owner is gone (its lock can be taken), and a
/// directory that was never finished (killed between its making and its lock) once it is a
/// minute old.
void SweepAbandonedDirs();

/// The host's temporary directory: TMPDIR, else /tmp.
std::string TempRoot();

/// Makes `link` a symbolic link to `target`; false when it cannot be made.
bool MakeSymlink(const std::string& target, const std::string& link);

/// What StagedEntryIsPlain found wrong with one entry of a staging tree.
enum class EntryKind { kDirectory, kPlainFile, kLinkedFile, kSymlink, kSpecial };

/// Every entry below `dir` that is neither a directory nor a regular file with a single link
/// (a symbolic link, a hard link, a device, a FIFO, a socket), each with its kind; looked at
/// without following anything. `whole` false when the tree could not be read in full.
struct OddEntries {
  std::vector<std::pair<std::string, EntryKind>> entries;
  bool whole = true;
};
OddEntries OddEntriesIn(const std::string& dir);

}  // namespace kelvane::tools
