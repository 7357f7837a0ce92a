#pragma once
// The few host file-system calls the DOS layer is built on. Internal to platform/dos: the
// programs never see host paths. Every function returns 0 or an errno value unless said.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::dos::host {

/// What a host directory entry is.
enum class EntryType { kMissing, kFile, kDirectory, kSymlink, kOther };

/// The part of a host stat the DOS layer uses.
struct EntryInfo {
  EntryType type = EntryType::kMissing;
  bool owner_writable = false;
  std::int64_t size_bytes = 0;
};

/// Whether Stat follows a symbolic link in the last component.
enum class FollowLink { kNo, kYes };

/// Describes `path`; kMissing when it does not exist (or cannot be examined).
EntryInfo Stat(const std::string& path, FollowLink follow);

/// The names in a directory, without "." and "..", in byte order. Returns 0 or an errno.
int ListDirectory(const std::string& path, std::vector<std::string>& names);

/// The entry of directory `path` that equals `name` without regard to case (a-z), the first
/// in byte order when several do; nullopt when there is none or the directory cannot be read.
/// One pass over the directory, nothing sorted: lookups in large work directories stay linear.
std::optional<std::string> FindNameNoCase(const std::string& path, std::string_view name);

/// Whether the owner write bit is to be set or cleared.
enum class OwnerWrite { kClear, kSet };

/// mkdir with mode 0777 (less the umask).
int MakeDirectory(const std::string& path);
/// rmdir.
int RemoveDirectory(const std::string& path);
/// unlink (never follows a link).
int Unlink(const std::string& path);
/// rename, refusing to replace an existing target (EEXIST).
int RenameNoReplace(const std::string& from, const std::string& to);
/// Sets or clears the owner write bit of a path that is not a symbolic link.
int SetOwnerWrite(const std::string& path, OwnerWrite write);
/// chdir.
int ChangeDirectory(const std::string& path);
/// The process's working directory, or nullopt.
std::optional<std::string> WorkingDirectory();
/// Free bytes available to an unprivileged user on the file system holding `path`, or -1.
std::int64_t FreeBytes(const std::string& path);
/// The canonical form of an existing path, or nullopt.
std::optional<std::string> RealPath(const std::string& path);
/// The value of an environment variable of this process, or nullopt when unset.
std::optional<std::string> GetEnvironment(const char* name);

}  // namespace kelvane::dos::host
