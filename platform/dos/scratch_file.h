#pragma once
// A private, empty host file for a child program to write into and the parent to read back,
// gone with the object.

#include <optional>
#include <string>

namespace kelvane::dos {

/// A fresh file of mode 0600 under the host's TMPDIR (or /tmp). Move-only; the destructor
/// removes it.
class ScratchFile {
 public:
  /// Makes the file; nullopt when no such file can be made.
  static std::optional<ScratchFile> Make();

  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  /// The file's host path, for a child's environment.
  const std::string& HostPath() const { return path_; }

  /// What the file holds now, at most `max_bytes` of it; empty when it cannot be read.
  std::string Read(std::size_t max_bytes) const;

 private:
  explicit ScratchFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace kelvane::dos
