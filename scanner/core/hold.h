#pragma once
// The hold directory: where an upload whose checks did not finish waits out of the file area,
// with a note beside it that says where it came from and why it is there. The quarantine
// copies (VirusDir, BadCrcDir) get the same note.

#include <optional>
#include <string>
#include <vector>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The extension of the note beside a held file: GAME.ZIP's note is GAME.ZIP.KVH.
inline constexpr std::string_view kHoldNoteExtension = ".KVH";

/// Why a copy of an upload sits out of the file area.
enum class HeldKind {
  kVirus,       ///< in VirusDir: the virus scanner found something
  kDamaged,     ///< in BadCrcDir: the archive's tester found it damaged
  kUnverified,  ///< in the hold directory: a check did not finish
  kDuplicate,   ///< in the hold directory: clean, but a file of the board has its bytes
};

/// The word a note's "Kind:" line uses: "virus", "damaged", "unverified", "duplicate".
std::string_view HeldKindWord(HeldKind kind);

/// What the note beside a held upload (or a quarantine copy) says.
struct HoldNote {
  std::string time;         ///< "YYYY-MM-DD HH:MM:SS"
  std::string upload_dir;   ///< DOS path with its trailing backslash
  std::string dir_file;     ///< the DIR file's DOS path
  std::string user_number;  ///< as the board passed it
  std::string uploaded_as;  ///< the upload's name in its directory
  std::string kind;         ///< HeldKindWord; empty in a note written before notes said it
  std::vector<std::string> reasons;
  std::vector<std::string> findings;  ///< FindingText of each signature found
  std::string duplicate_of;           ///< the host path of the file a duplicate has the bytes of
};

/// The time of `clock` as notes and the content index write it: "YYYY-MM-DD HH:MM:SS".
std::string NoteTime(const dos::Clock& clock);

/// The hold directory of this run: KELVANE_HOLD_DIR (a DOS path) when set, HOLD in the start
/// directory when unset, nullopt when set empty (unverified uploads then stay where they are).
std::optional<std::string> HoldDirectory(const RunContext& run);

/// Moves an unverified upload out of its directory into the hold directory (a copy under a
/// name no file has there, the note beside it, then the upload wiped) and logs where it went.
/// The upload stays where it is, and the log says so, when holding is off or the copy or the
/// note cannot be made. Does nothing for a verified run or an upload that is gone already.
void HoldUpload(RunContext& run);

/// Moves a clean upload whose bytes the board has already (in `duplicate_of`, a host path) out
/// of its directory into the hold directory, as HoldUpload does, its note naming that file.
/// True when it was moved; otherwise the log says that it stays, and why.
bool HoldDuplicate(RunContext& run, const std::string& duplicate_of);

/// Writes the note beside the copy `copy_path` (its name and kHoldNoteExtension) from what the
/// run knows: where the upload came from, `kind`, the causes it was not verified, the findings,
/// the file it duplicates (when not empty).
/// The note is created new, never over a file that is there; with NoteWrite::kReplace a note
/// this run wrote before is erased first. On failure an error-file entry names the note, and
/// no part of it is left. True when the note was written.
enum class NoteWrite { kNew, kReplace };
bool WriteHoldNote(RunContext& run, const std::string& copy_path, HeldKind kind, NoteWrite mode,
                   std::string_view duplicate_of = {});

/// Writes `note` beside the copy `copy_path` as WriteHoldNote does: created new (a note this
/// run wrote before erased first with kReplace), an error-file entry and nothing left on failure.
bool WriteNoteFile(RunContext& run, const std::string& copy_path, const HoldNote& note,
                   NoteWrite mode);

/// Writes the quarantine copy's note (kNew) and remembers the copy in the run (SavedCopyPath),
/// so that the run's end can bring the note up to date with later findings.
void NoteQuarantineCopy(RunContext& run, const std::string& copy_path, HeldKind kind);

/// Rewrites the quarantine copy's note when signatures were found after it was written. Does
/// nothing when there is no copy, its note was not written, or nothing new was found.
void UpdateQuarantineNote(RunContext& run);

/// The note's text, CR LF lines; a control character in a field becomes '?'.
std::string HoldNoteText(const HoldNote& note);

/// Reads a note's text back; nullopt when it is not one.
std::optional<HoldNote> ParseHoldNote(std::string_view text);

}  // namespace kelvane::scanner
