#pragma once
// The screen log: a file to which whole 4000-byte screen images are appended, one frame after
// the other, so that a test can read every screen a program showed.

#include <cstdint>
#include <span>
#include <string>

namespace kelvane::pc {

/// An append-only file of screen frames. Opening creates the file when missing and never
/// truncates it; every frame is appended whole.
class ScreenLog {
 public:
  /// Opens path for appending. A log that cannot be opened stays closed: Append does nothing
  /// and ok() is false (the screen works on without it).
  explicit ScreenLog(const std::string& path);
  ~ScreenLog();
  ScreenLog(const ScreenLog&) = delete;
  ScreenLog& operator=(const ScreenLog&) = delete;

  /// Appends one frame; returns false (and closes the log) when it could not be written.
  bool Append(std::span<const std::uint8_t, 4000> image);

  /// True while the log is open and every frame so far was written.
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace kelvane::pc
