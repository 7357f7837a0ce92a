#pragma once
// A directory that this process made, marked and holds alone among the processes of the host.
// The hold is a kernel lock on the mark, so it goes with the process however the process ends;
// a directory without the mark was not made here and is never touched.

#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/dos/errors.h"

namespace kelvane::dos {

/// The mark left in a directory made by HeldDirectory. A leading dot keeps it hidden and
/// apart from every plain DOS 8.3 name, so no file put into the directory can stand for it.
inline constexpr std::string_view kHeldDirectoryMark = ".held";

/// What an attempt to hold a directory found.
enum class HoldOutcome {
  kMade,      ///< the directory did not exist: made, marked and held now
  kLeftover,  ///< it existed with the mark of a process that is gone: held now, contents kept
  kBusy,      ///< it is held by a live process: nothing changed
  kNotOurs,   ///< an entry of that name exists without the mark: nothing changed
  kFailed,    ///< it could not be made (the DOS error says why): nothing changed
};

/// One held directory. Move-only; the hold ends when the object goes (the directory stays).
class HeldDirectory {
 public:
  HeldDirectory() = default;
  HeldDirectory(HeldDirectory&& other) noexcept;
  HeldDirectory& operator=(HeldDirectory&& other) noexcept;
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  ~HeldDirectory();

  /// Tries once, without waiting, to hold `dos_path`: makes it (its name upper-cased when new)
  /// with the mark when it is missing, or takes the mark of an existing one whose holder is
  /// gone. A directory is published only with its mark in it and already held, so another
  /// process never sees it unmarked. Sets `error` (0, or the DOS error for kFailed).
  HoldOutcome TryHold(const Dos& dos, std::string_view dos_path, IoResult& error);

  /// Whether a directory is held.
  bool IsHeld() const { return fd_ >= 0; }

  /// The canonical DOS form of the held directory (Dos::FullPath), empty when none is held.
  const std::string& DosPath() const { return dos_path_; }

  /// Removes the held directory, which must hold nothing but its mark, and ends the hold.
  /// Returns 0; 5 when other entries remain (the directory, its mark and the hold then stay);
  /// 103 when nothing is held; or the host's error.
  IoResult RemoveAndRelease();

  /// Ends the hold and leaves the directory as it is.
  void Release();

 private:
  int fd_ = -1;
  std::string host_path_;
  std::string dos_path_;
};

}  // namespace kelvane::dos
