#include <sys/stat.h>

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
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<std::uint64_t> LinkCount(const Dos& dos, std::string_view dos_path) {
  const Resolved resolved = dos.ResolvePath(dos_path, PathUse::kExisting);
  if (resolved.error != kOk) return std::nullopt;
  struct stat st {};
  if (lstat(resolved.host_path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_nlink);
}

}  // namespace kelvane::dos
