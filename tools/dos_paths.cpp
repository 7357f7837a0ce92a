/*
 * Resolves DOS paths to host paths through a DOS machine built once from the environment's drive
 * map, and splits DOS paths as text alone. The two lookups reduce every resolver error to nullopt,
 * so the reason is lost to the caller. The splitting functions never touch the disk and accept
 * both kinds of slash.
 */
#include "tools/dos_paths.h"

namespace kelvane::tools {

DosPaths::DosPaths() : dos_(dos::Dos::FromHost(dos::DriveMap::FromEnvironment())) {}

std::optional<std::string> DosPaths::Existing(std::string_view dos_path) const {
  dos::Resolved resolved = dos_.ResolvePath(dos_path, dos::PathUse::kExisting);
  if (resolved.error != dos::kOk) return std::nullopt;
  return resolved.host_path;
}

std::optional<std::string> DosPaths::ForCreate(std::string_view dos_path) const {
  dos::Resolved resolved = dos_.ResolvePath(dos_path, dos::PathUse::kCreate);
  if (resolved.error != dos::kOk) return std::nullopt;
  return resolved.host_path;
}

namespace {
std::size_t LastSeparator(std::string_view path) {
  return path.find_last_of("\\/");
}
}  // namespace

std::string DosDirectoryOf(std::string_view dos_path) {
  std::size_t at = LastSeparator(dos_path);
  if (at == std::string_view::npos) {
    // "C:FOO.TXT" gives "C:", which is not the root "C:\".
    if (dos_path.size() >= 2 && dos_path[1] == ':') return std::string(dos_path.substr(0, 2));
    return "";
  }
  // "C:\*.*" keeps its root.
  if (at == 2 && dos_path[1] == ':') return std::string(dos_path.substr(0, 3));
  // A bare root must stay: "\FOO.TXT" gives "\", since an empty result means no directory was
  // named.
  if (at == 0) return std::string(dos_path.substr(0, 1));
  return std::string(dos_path.substr(0, at));
}

std::string DosNameOf(std::string_view dos_path) {
  std::size_t at = LastSeparator(dos_path);
  if (at != std::string_view::npos) return std::string(dos_path.substr(at + 1));
  if (dos_path.size() >= 2 && dos_path[1] == ':') return std::string(dos_path.substr(2));
  return std::string(dos_path);
}

std::string WithoutTrailingSeparator(std::string_view dos_path) {
  std::string path(dos_path);
  // "C:\" is kept whole; the size test below likewise keeps a lone "\".
  bool root = path.size() == 3 && path[1] == ':';
  if (!root && path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

}  // namespace kelvane::tools
