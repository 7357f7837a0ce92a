#pragma once
// The map from DOS drive letters to host directories (KELVANE_DRIVES="C=/srv/bbs/c;D=/srv/d").

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::dos {

/// Which host directory stands for each DOS drive letter A..Z. A value type; lookups are pure.
class DriveMap {
 public:
  /// An empty map: no drive is mapped, so every DOS path is "path not found".
  DriveMap() = default;

  /// Parses "C=/srv/bbs/c;D=/srv/d": letters in either case, host roots absolute (a trailing
  /// "/" is dropped, "." and ".." are folded lexically), empty entries ignored. Returns nullopt
  /// for a malformed entry, a relative root, a letter given twice or a spec without any drive.
  static std::optional<DriveMap> Parse(std::string_view spec);

  /// The map of KELVANE_DRIVES, or C=/ when it is unset. Roots that exist are made canonical
  /// (symbolic links resolved) so that the host working directory can be found in them. A set
  /// but malformed KELVANE_DRIVES gives an empty map (rather than silently exposing "/").
  static DriveMap FromEnvironment();

  /// Adds or replaces one drive; `host_root` must be absolute. Returns false (map unchanged)
  /// for a letter outside A..Z or a relative root.
  bool Map(char drive, std::string_view host_root);

  /// The host root of a drive letter (either case), or nullopt when it is not mapped.
  std::optional<std::string> HostRootOf(char drive) const;

  /// Whether a drive letter (either case) is mapped.
  bool IsMapped(char drive) const;

  /// True when no drive at all is mapped.
  bool Empty() const;

  /// The first mapped drive letter in alphabetical order ('C' for an empty map).
  char FirstDrive() const;

  /// The DOS form of an absolute host path, by the longest matching root: "/srv/bbs/c/Up/x"
  /// with C=/srv/bbs/c gives "C:\UP\X" (upper-cased; no trailing backslash except for the
  /// root "C:\"). Lexical only: "." and ".." are folded, links are not resolved. Returns nullopt
  /// for a relative path or one outside every mapped drive.
  std::optional<std::string> DosFormOf(std::string_view host_absolute_path) const;

 private:
  std::array<std::optional<std::string>, 26> roots_;
};

}  // namespace kelvane::dos
