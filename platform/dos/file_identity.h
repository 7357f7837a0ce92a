#pragma once
// Whether two DOS paths name one file on the host, whatever their spelling: another case,
// another drive mapped to the same place, a symbolic or a hard link.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/dos/dos.h"

namespace kelvane::dos {

/// True when both paths exist and are the same host file or directory (device and inode, links
/// followed); false when they differ or either is missing.
bool SameEntry(const Dos& dos, std::string_view first_dos_path, std::string_view second_dos_path);

/// How many host names (hard links) the entry `dos_path` names has, the entry itself looked at
/// (a symbolic link is not followed: its own count); nullopt when it is missing or cannot be
/// examined. A file with more than one is also reached by a name elsewhere: cutting it short
/// would cut that file too.
std::optional<std::uint64_t> LinkCount(const Dos& dos, std::string_view dos_path);

/// What tells one state of a file from another: which host file it is, its size, and when its
/// data and its inode last changed (nanoseconds). Equal stamps: nothing wrote to it in between.
struct EntryStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size_bytes = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const EntryStamp&) const = default;
};

/// The stamp of the file `dos_path` names (a symbolic link followed); nullopt when it is
/// missing or cannot be examined.
std::optional<EntryStamp> StampOf(const Dos& dos, std::string_view dos_path);

/// Whole seconds from the stamp's last change (its inode's change time, which no program can
/// set back) to now on the host's clock; 0 for a change in the future.
std::int64_t SecondsSinceChange(const EntryStamp& stamp);

}  // namespace kelvane::dos
