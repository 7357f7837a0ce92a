#pragma once
// The content index shared by all nodes of a board: the SHA-256 of every upload that was
// verified clean, with the file area and name it went to, kept in one SQLite file, so that the
// same bytes uploaded again under another name are known. Every call that writes is one
// transaction taken before it reads (BEGIN IMMEDIATE), so that of two nodes offering the same
// bytes at once exactly one records them.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/environment.h"

struct sqlite3;

namespace kelvane::scanner {

/// A SHA-256 digest.
using ContentHash = std::array<std::uint8_t, 32>;

/// The digest in lower-case hexadecimal (64 characters).
std::string HashText(const ContentHash& hash);

/// The SHA-256 of the file at `dos_path`, read once from its start to its end in chunks through
/// the DOS layer; nullopt when it cannot be opened (missing, no regular file) or a read fails.
std::optional<ContentHash> HashFile(const dos::Dos& dos, std::string_view dos_path);

/// One file the index knows.
struct IndexEntry {
  std::int64_t id = 0;   ///< the entry's number in the index (0 before it is recorded)
  ContentHash hash{};    ///< the SHA-256 of the file as it was uploaded
  ContentHash stored{};  ///< the SHA-256 of the file as it lies in its area (after a conversion)
  std::string area;      ///< the file area's host directory, without a trailing "/"
  std::string name;      ///< the file's DOS name in that area
  std::string dir_file;  ///< the DIR file's DOS path that lists it
  std::string time;      ///< when it was recorded, "YYYY-MM-DD HH:MM:SS"
};

/// Whether the file an entry names is still in its area.
enum class FileState {
  kThere,    ///< it is there: the entry holds
  kGone,     ///< it is not: the entry is stale and is removed
  kUnknown,  ///< it cannot be looked at from here: the entry is kept, and holds nothing
};

/// Tells where an entry's file stands; a call of the index asks it for each entry it weighs.
using FileLookout = std::function<FileState(const IndexEntry& entry)>;

/// What a claim of some content found.
struct ContentClaim {
  /// The entry whose file holds the same bytes and is still there; nullopt when none does,
  /// and the claimed entry was recorded.
  std::optional<IndexEntry> duplicate_of;
  /// The number of the entry recorded for the claim; 0 when a duplicate was found.
  std::int64_t recorded_id = 0;
};

/// An open index. Every failure (a file that is not an index, a damaged one, one locked past
/// the busy timeout, one that cannot be written) is returned as nullopt or false with `error`
/// set to SQLite's words, and leaves the index as it was. Move-only.
class ContentIndex {
 public:
  /// How the index is opened: kReadWrite creates it when missing; kReadOnly never writes.
  enum class Access { kReadWrite, kReadOnly };

  /// How long a call waits for another node's transaction before it gives up.
  static constexpr int kBusyTimeoutMs = 8000;

  /// Opens the index file `host_path` (made, in WAL mode, when missing and kReadWrite); nullopt
  /// with `error` set when it cannot be opened or is no index.
  static std::optional<ContentIndex> Open(const std::string& host_path, Access access,
                                          std::string& error);

  ContentIndex(ContentIndex&&) noexcept;
  ContentIndex& operator=(ContentIndex&&) noexcept;
  ~ContentIndex();

  /// In one transaction: the entries of `entry.hash` are weighed by `lookout` (a gone file's
  /// entry is removed); when one is still there it is returned and nothing is added; otherwise
  /// `entry` is recorded (replacing the entry of the same area and name). Nullopt on failure,
  /// with nothing changed.
  std::optional<ContentClaim> Claim(const IndexEntry& entry, const FileLookout& lookout,
                                    std::string& error);

  /// The first entry of `hash` whose file `lookout` finds there, without changing anything;
  /// the outer nullopt on failure, the inner one when no such entry exists.
  std::optional<std::optional<IndexEntry>> Find(const ContentHash& hash, const FileLookout& lookout,
                                                std::string& error);

  /// Records a file found in an area (the same area and name replaces the entry there) in one
  /// transaction; its number, or nullopt on failure.
  std::optional<std::int64_t> Record(const IndexEntry& entry, std::string& error);

  /// Records a file found in an area, in one transaction: added when its area and name have no
  /// entry; an entry whose file still has the bytes it records is kept as it is (it knows the
  /// bytes as they were uploaded, which a converted file no longer has); one whose file has
  /// other bytes now (replaced under the same name) takes `entry`'s digests. Whether anything
  /// was written, or nullopt on failure.
  std::optional<bool> RecordFound(const IndexEntry& entry, std::string& error);

  /// Gives entry `id` the name `name` and the digest `stored` its file has once the run changed
  /// it (a conversion, a comment); an entry of that area and name that was there is replaced.
  /// False on failure.
  bool UpdateFile(std::int64_t id, std::string_view name, const ContentHash& stored,
                  std::string& error);

  /// Removes, in one transaction, every entry of `area` that `still_there` says no longer holds
  /// (its file is gone from the area). How many went, or nullopt on failure.
  std::optional<std::size_t> ForgetGone(std::string_view area,
                                        const std::function<bool(const IndexEntry&)>& still_there,
                                        std::string& error);

  /// Every entry of `area`, by name.
  std::optional<std::vector<IndexEntry>> EntriesOf(std::string_view area, std::string& error);

 private:
  explicit ContentIndex(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

/// The index of this process: KELVANE_INDEX (an absolute host path) when set and not empty,
/// otherwise KELVANE.IDX in `start_dir` (a DOS path) resolved through `dos`; nullopt when that
/// cannot be resolved or KELVANE_INDEX is a relative path.
std::optional<std::string> ContentIndexPath(const dos::Environment& env, const dos::Dos& dos,
                                            std::string_view start_dir);

/// The index a check asks: nullopt when KELVANE_DUPES is not "hold"; otherwise KELVANE_INDEX,
/// or KELVANE.IDX in the process's working directory (taken now: a check moves it later).
std::optional<std::string> CheckIndexPath(const dos::Environment& env);

/// What the index `index_path` says of the host file `host_file`, read only, for a check that
/// adds nothing: nullopt when the index does not answer or the file cannot be read; otherwise
/// the host path of another file of the board with the same bytes, or an empty optional when
/// there is none.
std::optional<std::optional<std::string>> LookUpDuplicate(const std::string& index_path,
                                                          const std::string& host_file);

/// Whether KELVANE_DUPES asks for duplicates to be held ("hold"; anything else is off).
bool DuplicatesHeld(const dos::Environment& env);

/// Looks at an entry's file through a view of the whole host (its area's host directory as a
/// DOS path, the name resolved without regard to case): kThere for a regular file, kGone when
/// the area holds no such file, kUnknown when the area itself cannot be reached.
FileState LookAtEntryFile(const IndexEntry& entry);

/// LookAtEntryFile, and for a file that is there its bytes too: kUnknown when they are no
/// longer the ones recorded or cannot be read (the entry holds nothing then, and is kept: its
/// upload run may be converting the file right now, and a sweep brings it up to date). Only
/// this may tell a claim that a file holds.
FileState LookAtEntryContents(const IndexEntry& entry);

/// The host path of an entry's file, with the spelling the host has when it is there.
std::string EntryHostPath(const IndexEntry& entry);

/// The host directory of the upload area `upload_dir` (a DOS path, a trailing backslash or
/// not), without a trailing "/", so that every node, whatever its drive map, names one area
/// alike; nullopt when it cannot be resolved.
std::optional<std::string> AreaHostDir(const dos::Dos& dos, std::string_view upload_dir);

}  // namespace kelvane::scanner
