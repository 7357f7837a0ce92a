#pragma once
// A fresh temporary directory mapped as DOS drive C: (and optionally more drives), with a
// DOS machine on it, for every test that touches a disk.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/dos/drive_map.h"

namespace kelvane::test {

/// Creates a mkdtemp directory holding one host directory per drive (C always, plus the
/// letters of `extra_drives`), maps them, and builds a Dos with C:\ current. On destruction
/// the process's working directory is restored and the whole tree removed (read-only files
/// and directories included).
class TempDrive {
 public:
  explicit TempDrive(std::string_view extra_drives = "");
  ~TempDrive();
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  /// The DOS machine on the drives.
  dos::Dos& Dos() { return *dos_; }
  /// The drive map ("C=<root>;D=<root>").
  const dos::DriveMap& Drives() const { return drives_; }
  /// The same map as a KELVANE_DRIVES value, for child programs.
  std::string DrivesSpec() const;

  /// The host root of `drive`.
  std::string Root(char drive = 'C') const;
  /// The host path of `relative` ("UP/FILE.ZIP", host separators, exact case) on `drive`.
  std::string HostPath(std::string_view relative, char drive = 'C') const;

  /// Writes `bytes` to a host file, creating its parent directories.
  void WriteFile(std::string_view relative, std::string_view bytes, char drive = 'C') const;
  /// The bytes of a host file; empty when it is missing.
  std::string ReadFile(std::string_view relative, char drive = 'C') const;
  /// Whether a host entry exists (a dangling link counts).
  bool Exists(std::string_view relative, char drive = 'C') const;
  /// Every entry below `relative` (the whole drive when empty), for comparing a tree before and
  /// after: path -> file bytes, "<dir>" or "-> target" for a link, with " ro" for a file
  /// without the owner write bit.
  std::map<std::string, std::string> Tree(std::string_view relative = "", char drive = 'C') const;
  /// Creates a host directory and its parents.
  void MakeDir(std::string_view relative, char drive = 'C') const;

 private:
  std::string base_;
  std::string saved_cwd_;
  std::string drive_letters_;
  dos::DriveMap drives_;
  std::unique_ptr<dos::Dos> dos_;
};

}  // namespace kelvane::test
