#pragma once
// A small TAG BBS installation on the host, written with the project's record codecs: the
// scanner's directory with KELVN690.DAT, STATUS.DAT, USER.LST, an upload area with its DIR
// file. Used by the end-to-end tests and the demo.

#include <cstdint>
#include <string>
#include <vector>

#include "common/scan_config.h"

namespace kelvane::test {

/// One user of USER.LST.
struct TreeUser {
  std::int16_t number = 1;
  std::string handle = "Demo Caller";
  std::uint8_t sl = 50;
  std::uint8_t dsl = 50;
};

/// One record of the DIR file.
struct TreeDirEntry {
  std::string padded_name;  ///< the name as TAG stores it, e.g. "NOTES   .TXT"
  std::string description;
  std::uint16_t blocks = 0;
};

/// The tree below a host directory that stands for drive C:. Paths inside are DOS paths:
/// C:\KELVANE (the scanner's directory), C:\BBS (STATUS.DAT), C:\BBS\GFILES\ (USER.LST and
/// SYSOP.LOG), C:\UP\ (the upload area with DIR1).
struct BbsTree {
  std::string host_root;  ///< the host directory of drive C:
  ScanConfig config;      ///< written as KELVN690.DAT
  std::vector<TreeUser> users = {TreeUser{}};
  std::vector<TreeDirEntry> dir_entries;  ///< records 1.. of C:\UP\DIR1 (record 0 is a header)

  /// A tree with the setup utility's defaults adjusted to the directories above.
  explicit BbsTree(std::string host_root);

  /// Writes every file and directory (an existing tree is overwritten file by file).
  void Write() const;

  /// Writes `bytes` to a host file below the root (relative path with "/"), making directories.
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  /// The bytes of a host file below the root; empty when it cannot be read.
  std::string ReadFile(const std::string& relative) const;
  /// The host path of a relative path below the root.
  std::string HostPath(const std::string& relative) const;
};

}  // namespace kelvane::test
