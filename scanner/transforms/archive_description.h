#pragma once
// The description an archive carries for itself (FILE_ID.DIZ, DESC.SDI) as the upload's
// description in the DIR listing, when the SysOp asks for it with KELVANE_DIZ.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The environment variable that turns the stage on: "empty" or "always".
inline constexpr std::string_view kArchiveDescriptionSetting = "KELVANE_DIZ";

/// The largest description file that is read; a larger one is ignored, since no listing
/// shows more than a line of it.
inline constexpr std::size_t kMaxDescriptionFileBytes = 64 * 1024;

/// The characters of a DIR record's description that are read and shown.
inline constexpr std::size_t kDescriptionChars = 75;

/// When an archive's own description replaces the uploader's.
enum class ArchiveDescriptionMode {
  kOff,     ///< never (the setting unset or unknown)
  kEmpty,   ///< only when the uploader left the description blank
  kAlways,  ///< whenever the archive holds one
};

/// The mode a value of KELVANE_DIZ selects; nullopt for a value that is none of "empty",
/// "always" (nor unset, which is kOff).
std::optional<ArchiveDescriptionMode> ArchiveDescriptionModeOf(
    const std::optional<std::string>& setting);

/// The one-line description in the CP437 bytes of a description file, or nullopt when there
/// is none: the text ends at a Ctrl-Z (what follows is the file's trailer, such as an art
/// record); a NUL, or more than one byte in sixteen a control character other than CR, LF,
/// TAB, FF and ESC, makes it binary (nullopt). ANSI sequences (ESC "[" up to its final byte)
/// and any other ESC are dropped, and so is every control character; line ends, TABs and the
/// sequences that move the cursor are blanks, runs of blanks become one, and the text is
/// trimmed and cut to kDescriptionChars. Nullopt when nothing is left.
std::optional<std::string> CleanDescription(std::string_view bytes);

/// For an upload verified clean in RunMode::kUpload, when the mode asks for it: the cleaned
/// text of the archive's FILE_ID.DIZ at its top level (or, when that gives none, of its
/// DESC.SDI there) becomes UploadDescription, DescriptionFromArchive is set for UpdateDirEntry and
/// the log says so. Must run while the work directory still holds what the unpacking placed there.
/// An unknown setting is logged, and then nothing is taken. Never changes RunOk.
void TakeArchiveDescription(RunContext& run);

}  // namespace kelvane::scanner
