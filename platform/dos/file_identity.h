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

}  // namespace kelvane::dos
