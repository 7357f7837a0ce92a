#pragma once
// The DOS machine of the programs: drives, current directories, directory and attribute calls.
// Every path handed in is a DOS path ("C:\UP\FILE.ZIP", "..\X", "D:REL"); the host is reached
// only through the drive map.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/attributes.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/errors.h"

namespace kelvane::dos {

namespace host {
struct EntryInfo;
}  // namespace host

/// What a resolved path is for: an entry that must exist, or one that may be created.
enum class PathUse {
  kExisting,  ///< the last component must exist (otherwise file not found, 2)
  kCreate,    ///< the last component may be missing: it is then named in upper case
};

/// A DOS path turned into a host path.
struct Resolved {
  IoResult error = kOk;   ///< 0, 2 (last component missing, kExisting) or 3 (path not found)
  std::string host_path;  ///< set when error is 0, and for error 2 (the path it would have)
};

/// Whether a directory change also makes the path's drive the current drive.
enum class DriveChange { kFollowPath, kKeepDrive };

/// The DOS machine: the drive map, the current drive and one current directory per drive. The
/// process's host working directory follows the current directory of the current drive, so
/// that child programs start in it. Not thread-safe (DOS is not either).
class Dos {
 public:
  /// A machine on `drives` with the first mapped drive current and every drive at its root;
  /// the host working directory is moved to that root when it exists.
  explicit Dos(DriveMap drives);

  /// A machine whose current drive and directory are taken from the host working directory
  /// (through DosFormOf); the root of the first mapped drive when the working directory lies
  /// outside every drive (the host working directory is then moved there).
  static Dos FromHost(DriveMap drives);

  /// Move-only: two machines would fight over the one host working directory.
  Dos(Dos&&) = default;
  Dos& operator=(Dos&&) = default;
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;

  /// The drive map in use.
  const DriveMap& Drives() const { return drives_; }

  /// The current drive letter, upper case.
  char CurrentDrive() const { return current_drive_; }

  /// The current directory with its drive: "C:\UP\WORK", the root as "C:\".
  std::string CurrentDirectory() const;

  /// The current directory of drive `drive_number` (0 = current, 1 = A, ...) in the same form,
  /// or an empty string for a drive that is not mapped.
  std::string CurrentDirectoryOf(int drive_number) const;

  /// Turns a DOS path into a host path. Relative paths start at the current directory of their
  /// drive; "\" and "/" both separate; empty components and "." are dropped; ".." stops at the
  /// root; blanks and dots that end a component are dropped, as DOS drops them. Each component is
  /// matched against the host directory exactly first, then without regard to case (a-z only). A
  /// missing last component is named in upper case. Errors: 3 for an unmapped drive, a missing or
  /// non-directory intermediate component, a name holding a NUL, or a new name holding a wildcard;
  /// 2 for a missing last component with PathUse::kExisting.
  Resolved ResolvePath(std::string_view dos_path, PathUse use) const;

  /// The canonical DOS form of a path (drive, upper case, components folded), without looking
  /// at the host: "c:up\..\x" with C:\UP current gives "C:\UP\X". Empty for an unmapped drive.
  std::string FullPath(std::string_view dos_path) const;

  /// ChDir: makes an existing directory the current one of its drive; with kFollowPath (Turbo
  /// Pascal's ChDir) a drive letter in the path makes that drive current as well. Returns 0, 3
  /// (missing, not a directory, unmapped drive) or the host's error for entering it.
  IoResult ChangeDirectory(std::string_view dos_path,
                           DriveChange drive_change = DriveChange::kFollowPath);

  /// MkDir: creates a directory (named in upper case when new). Returns 0, 3 for a missing
  /// parent, 5 when an entry of that name exists, or the host's error.
  IoResult MakeDirectory(std::string_view dos_path);

  /// RmDir: removes an empty directory. Returns 0, 3 when it is missing or not a directory,
  /// 5 when it is not empty or is a drive root, 16 when it is the current directory of a
  /// drive.
  IoResult RemoveDirectory(std::string_view dos_path);

  /// Erase: removes a file. A symbolic link is removed itself, never its target. Returns 0,
  /// 2 missing, 3 bad path, 5 for a directory or a read-only file (as DOS refuses both).
  IoResult Erase(std::string_view dos_path);

  /// Rename: renames or moves a file or directory on the same drive. Returns 0, 2 when the
  /// source is missing, 3 bad path, 5 when the target exists or the drives differ.
  IoResult Rename(std::string_view from_dos_path, std::string_view to_dos_path);

  /// GetFAttr: the entry's attributes (read-only, hidden, directory, archive); a symbolic link
  /// is described itself (archive). Returns 0, 2 (also for a FIFO, socket or device) or 3.
  IoResult GetAttributes(std::string_view dos_path, std::uint8_t& attributes) const;

  /// The size in bytes of the file `dos_path` names, found without opening it (a symbolic link
  /// is followed, as opening would). nullopt when there is no such file or it is no regular
  /// file.
  std::optional<std::int64_t> FileSize(std::string_view dos_path) const;

  /// SetFAttr: only the read-only bit has a host form (the owner write bit); hidden, system
  /// and archive are accepted and ignored. A symbolic link is left alone (0 is returned; its
  /// target is never changed), and so is a directory (a host directory without the write bit
  /// would refuse new files, which DOS's bit never does). Returns 0, 2, 3 or 5 (directory or
  /// volume bit asked for).
  IoResult SetAttributes(std::string_view dos_path, std::uint8_t attributes);

  /// DiskFree: free bytes for an unprivileged user on drive `drive_number` (0 = current,
  /// 1 = A, ...), on the file system that holds the drive's current directory; -1 for a drive
  /// that is not mapped or cannot be queried.
  std::int64_t FreeSpace(int drive_number) const;

  /// Free bytes on the file system that holds `dos_path` (for a name not yet made: its parent
  /// directory); -1 when the path cannot be resolved or queried.
  std::int64_t FreeSpaceAt(std::string_view dos_path) const;

 private:
  // Splits a DOS path into its drive and folded component list; false for an unmapped drive.
  bool Normalize(std::string_view dos_path, char& drive, std::string& components) const;
  IoResult EnterHostDirectory(char drive);
  // ResolvePath that also gives, when `last_info` is set, what the host holds under the
  // resolved path, not following a link in its last component (type kMissing when nothing).
  Resolved ResolveEntry(std::string_view dos_path, PathUse use, host::EntryInfo* last_info) const;

  DriveMap drives_;
  char current_drive_ = 'C';
  std::array<std::string, 26> current_dirs_;
};

/// A directory text that ends with a backslash ("C:\UP\") in the form ChangeDirectory takes:
/// the backslash dropped, except after a drive's root ("C:\" stays, since "C:" alone names
/// the drive's current directory).
inline std::string WithoutTrailingBackslash(std::string_view dir) {
  std::string path(dir);
  if (path.size() > 1 && path.back() == '\\' && !(path.size() == 3 && path[1] == ':')) {
    path.pop_back();
  }
  return path;
}

/// Remembers the current drive and directory and makes them current again when it ends, however
/// the scope is left, unless Keep was called.
class CurrentDirectoryGuard {
 public:
  explicit CurrentDirectoryGuard(Dos& dos) : dos_(&dos), dir_(dos.CurrentDirectory()) {}
  ~CurrentDirectoryGuard() {
    if (dos_) dos_->ChangeDirectory(dir_);
  }
  CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
  CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

  /// Leaves whatever directory is current when the guard ends as it is.
  void Keep() { dos_ = nullptr; }

 private:
  Dos* dos_;
  std::string dir_;
};

}  // namespace kelvane::dos
