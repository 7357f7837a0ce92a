#pragma once
// The hold directory: where an upload whose checks did not finish waits out of the file area,
// with a note beside it that says where it came from and why it is there.

#include <optional>
#include <string>
#include <vector>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The extension of the note beside a held file: GAME.ZIP's note is GAME.ZIP.KVH.
inline constexpr std::string_view kHoldNoteExtension = ".KVH";

/// What the note beside a held upload says.
struct HoldNote {
  std::string time;         ///< "YYYY-MM-DD HH:MM:SS"
  std::string upload_dir;   ///< DOS path with its trailing backslash
  std::string dir_file;     ///< the DIR file's DOS path
  std::string user_number;  ///< as the board passed it
  std::string uploaded_as;  ///< the upload's name in its directory
  std::vector<std::string> reasons;
};

/// The hold directory of this run: KELVANE_HOLD_DIR (a DOS path) when set, HOLD in the start
/// directory when unset, nullopt when set empty (unverified uploads then stay where they are).
std::optional<std::string> HoldDirectory(const RunContext& run);

/// Moves an unverified upload out of its directory into the hold directory (a copy under a
/// name no file has there, the note beside it, then the upload wiped) and logs where it went.
/// The upload stays where it is, and the log says so, when holding is off or the copy or the
/// note cannot be made. Does nothing for a verified run or an upload that is gone already.
void HoldUpload(RunContext& run);

/// The note's text, CR LF lines; a control character in a field becomes '?'.
std::string HoldNoteText(const HoldNote& note);

/// Reads a note's text back; nullopt when it is not one.
std::optional<HoldNote> ParseHoldNote(std::string_view text);

}  // namespace kelvane::scanner
