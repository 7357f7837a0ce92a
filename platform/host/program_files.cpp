#include "platform/host/program_files.h"

#include <filesystem>
#include <system_error>

namespace kelvane::host {

std::optional<std::string> StandInProgramPath(std::string_view dos_name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  const std::filesystem::path dir = self.parent_path();
  for (const std::filesystem::path& candidate :
       {dir / "dosbin" / dos_name, dir / ".." / "lib" / "kelvane" / "dosbin" / dos_name}) {
    // The error overload makes a missing candidate false instead of throwing. Normalizing folds
    // the "..", so /usr/bin/../lib/kelvane becomes /usr/lib/kelvane.
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

std::optional<std::string> OwnProgramPath() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self.string();
}

}  // namespace kelvane::host
