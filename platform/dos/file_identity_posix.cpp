/*
 * Answers questions about a file's identity and age from the host's inode data. The path queries
 * first resolve the DOS path as an existing entry and then examine the host path, and a failure of
 * either step gives false or nullopt. A stamp taken by StampOf can be compared with a later one or
 * passed to SecondsSinceChange.
 */
#include <sys/stat.h>

#include <ctime>

#include "platform/dos/file_identity.h"

namespace kelvane::dos {

bool SameEntry(const Dos& dos, std::string_view first_dos_path, std::string_view second_dos_path) {
  const Resolved first = dos.ResolvePath(first_dos_path, PathUse::kExisting);
  const Resolved second = dos.ResolvePath(second_dos_path, PathUse::kExisting);
  if (first.error != kOk || second.error != kOk) return false;
  struct stat a {};
  struct stat b {};
  if (stat(first.host_path.c_str(), &a) != 0 || stat(second.host_path.c_str(), &b) != 0) {
    return false;
  }
  // Inode numbers are unique only within one device, so both fields must match.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<std::uint64_t> LinkCount(const Dos& dos, std::string_view dos_path) {
  const Resolved resolved = dos.ResolvePath(dos_path, PathUse::kExisting);
  if (resolved.error != kOk) return std::nullopt;
  struct stat st {};
  if (lstat(resolved.host_path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_nlink);
}

std::optional<EntryStamp> StampOf(const Dos& dos, std::string_view dos_path) {
  const Resolved resolved = dos.ResolvePath(dos_path, PathUse::kExisting);
  if (resolved.error != kOk) return std::nullopt;
  struct stat st {};
  if (stat(resolved.host_path.c_str(), &st) != 0) return std::nullopt;
  constexpr std::int64_t kNsPerSecond = 1000000000;
  EntryStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size_bytes = static_cast<std::int64_t>(st.st_size);
  // Widening before the multiplication keeps the product in 64 bits; 2 s and 5 ns become
  // 2000000005.
  stamp.modified_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec;
  stamp.changed_ns =
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNsPerSecond + st.st_ctim.tv_nsec;
  return stamp;
}

std::int64_t SecondsSinceChange(const EntryStamp& stamp) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Both times are cut to whole seconds first, so a change at 10.9 s seen at 11.1 s counts as 1.
  const std::int64_t seconds =
      static_cast<std::int64_t>(now.tv_sec) - stamp.changed_ns / 1000000000;
  return seconds < 0 ? 0 : seconds;
}

}  // namespace kelvane::dos
