#pragma once
// DOS paths of the command tails turned into host paths, with the scanner's drive map.

#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"

namespace kelvane::tools {

/// The DOS machine as the scanner left it: KELVANE_DRIVES and the host working directory.
class DosPaths {
 public:
  DosPaths();

  /// The host path of an existing file or directory; nullopt when it does not resolve.
  std::optional<std::string> Existing(std::string_view dos_path) const;

  /// The host path under which a new file would be created (the parent must exist; a file of
  /// that name, in any case, is reused); nullopt for a bad path.
  std::optional<std::string> ForCreate(std::string_view dos_path) const;

 private:
  dos::Dos dos_;
};

/// The directory part of a DOS path pattern such as "C:\WORK\*.*": everything before the last
/// backslash (or slash); "C:" alone stays "C:". Empty when there is no separator.
std::string DosDirectoryOf(std::string_view dos_path);

/// The last component of a DOS path (after the last "\", "/" or drive colon).
std::string DosNameOf(std::string_view dos_path);

/// Drops one trailing backslash or slash ("C:\WORK\" -> "C:\WORK"), but keeps a drive root.
std::string WithoutTrailingSeparator(std::string_view dos_path);

}  // namespace kelvane::tools
