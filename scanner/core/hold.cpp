/*
 * Moves uploads that must not stay downloadable into a hold directory and writes a text note
 * beside each copy. HoldUpload and HoldDuplicate share MoveUploadToHold, which wipes the upload
 * last, so that a failed copy or note leaves it in place. For copies quarantined elsewhere,
 * NoteQuarantineCopy stores the path and finding count in the run, and UpdateQuarantineNote
 * rewrites the note when that count has changed. HoldNoteText and ParseHoldNote share the label
 * constants and must stay in step.
 */
#include "scanner/core/hold.h"

#include <cstdio>
#include <string>

#include "common/ascii.h"
#include "common/pascal.h"
#include "common/text_lines.h"
#include "platform/dos/files.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/findings.h"
#include "scanner/core/upload_files.h"

namespace kelvane::scanner {
namespace {

constexpr std::string_view kNoteTitle = "Kelvane held upload";
// HeldPath pads with 3 - digits.size(), which is unsigned, so a limit above 999 would wrap around
// there.
constexpr int kMaxHoldNumber = 999;

struct NoteField {
  std::string_view label;
  std::string HoldNote::*member;
};

constexpr NoteField kNoteFields[] = {
    {"Time: ", &HoldNote::time},
    {"Upload directory: ", &HoldNote::upload_dir},
    {"DIR file: ", &HoldNote::dir_file},
    {"User: ", &HoldNote::user_number},
    {"Uploaded as: ", &HoldNote::uploaded_as},
};
constexpr std::string_view kKindLabel = "Kind: ";
constexpr std::string_view kReasonLabel = "Reason: ";
constexpr std::string_view kFoundLabel = "Found: ";
constexpr std::string_view kDuplicateLabel = "Duplicate of: ";

std::string TwoDigits(unsigned n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", n % 100);
  return text;
}

// A name in the hold directory that is free together with the name of its note, so that no
// upload ever stands where another held file's note belongs.
std::string HeldPath(RunContext& run, const std::string& dir, const std::string& name) {
  const std::string prefix = dir + "\\";
  const auto free = [&](const std::string& path) {
    return !EntryExists(run, path) && !EntryExists(run, path + std::string(kHoldNoteExtension));
  };
  if (free(prefix + name)) return prefix + name;
  // The number replaces the extension: a taken FILE.ZIP is tried as FILE.001, then FILE.002, up to
  // FILE.999.
  const std::string base = name.substr(0, name.find('.'));
  for (int n = 1; n <= kMaxHoldNumber; ++n) {
    const std::string digits = std::to_string(n);
    const std::string numbered = prefix + base + "." + std::string(3 - digits.size(), '0') + digits;
    if (free(numbered)) return numbered;
  }
  return prefix + name;
}

void LogStays(RunContext& run) {
  LogLine(run, run.C(7) + "  " + run.UploadName.str() + run.C(3) + " stays in " + run.C(2) +
                   run.UploadDir.str());
}

}  // namespace

std::string NoteTime(const dos::Clock& clock) {
  const dos::DosDate date = clock.Today();
  const dos::DosTime time = clock.TimeOfDay();
  return std::to_string(date.year) + "-" + TwoDigits(date.month) + "-" + TwoDigits(date.day) + " " +
         TwoDigits(time.hour) + ":" + TwoDigits(time.minute) + ":" + TwoDigits(time.second);
}

std::string_view HeldKindWord(HeldKind kind) {
  switch (kind) {
    case HeldKind::kVirus:
      return "virus";
    case HeldKind::kDamaged:
      return "damaged";
    case HeldKind::kDuplicate:
      return "duplicate";
    case HeldKind::kUnverified:
      break;
  }
  return "unverified";
}

bool WriteHoldNote(RunContext& run, const std::string& copy_path, HeldKind kind, NoteWrite mode,
                   std::string_view duplicate_of) {
  HoldNote note;
  note.time = NoteTime(run.clock);
  note.upload_dir = run.UploadDir.str();
  note.dir_file = run.DirFilePath.str();
  note.user_number = run.UserNumberText.str();
  note.uploaded_as = run.UploadName.str();
  note.kind = std::string(HeldKindWord(kind));
  note.reasons = run.UnverifiedCauses;
  for (const Finding& finding : run.Findings) note.findings.push_back(FindingText(finding));
  note.duplicate_of = std::string(duplicate_of);
  if (!duplicate_of.empty()) note.reasons.push_back("Same contents as " + note.duplicate_of);
  return WriteNoteFile(run, copy_path, note, mode);
}

bool WriteNoteFile(RunContext& run, const std::string& copy_path, const HoldNote& note,
                   NoteWrite mode) {
  const std::string path = copy_path + std::string(kHoldNoteExtension);
  // CreateNew does not overwrite, so the earlier note has to go first; if writing then fails, the
  // copy is left without a note.
  if (mode == NoteWrite::kReplace) run.dos.Erase(path);
  dos::TextFile file;
  dos::IoResult result = file.CreateNew(run.dos, path);
  if (result != dos::kOk) {
    // Somebody else's file of that name is left as it is.
    ReportError(run, result, " [Writing " + path + "] ");
    return false;
  }
  result = file.Write(HoldNoteText(note));
  const dos::IoResult closed = file.Close();
  // The first error is the one reported. A failed close counts as a failed write, and the partial
  // note is then erased rather than left beside the copy.
  if (result == dos::kOk) result = closed;
  if (result != dos::kOk) {
    ReportError(run, result, " [Writing " + path + "] ");
    run.dos.Erase(path);
    return false;
  }
  return true;
}

void NoteQuarantineCopy(RunContext& run, const std::string& copy_path, HeldKind kind) {
  run.SavedCopyPath = copy_path;
  // The copy is where it belongs either way; a note that cannot be written only costs the
  // SysOp the details.
  if (WriteHoldNote(run, copy_path, kind, NoteWrite::kNew)) {
    // Set only once the note is written, since UpdateQuarantineNote takes a stored count as leave
    // to erase the file under the note's name.
    run.SavedNoteFindings = run.Findings.size();
  }
}

void UpdateQuarantineNote(RunContext& run) {
  if (run.SavedCopyPath.empty() || !run.SavedNoteFindings) return;
  // RecordFindings only appends, so comparing counts is enough: a note written with 1 finding is
  // rewritten once run.Findings holds 2.
  if (*run.SavedNoteFindings == run.Findings.size()) return;
  const HeldKind kind = run.VirusFound ? HeldKind::kVirus : HeldKind::kDamaged;
  // Cleared before the write because kReplace erases the old note first: after a failure no count
  // stands for a note that is gone, and later calls return early.
  run.SavedNoteFindings.reset();
  if (WriteHoldNote(run, run.SavedCopyPath, kind, NoteWrite::kReplace)) {
    run.SavedNoteFindings = run.Findings.size();
  }
}

// An unset variable gives HOLD below the start directory; one set to an empty string turns holding
// off, and MoveUploadToHold then leaves the upload where it is.
std::optional<std::string> HoldDirectory(const RunContext& run) {
  const std::optional<std::string> setting = run.env.Get("KELVANE_HOLD_DIR");
  if (!setting) return run.StartDir.str() + "\\HOLD";
  if (setting->empty()) return std::nullopt;
  std::string dir = UpperCase(*setting);
  while (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  return dir;
}

namespace {

// The move into the hold directory of an upload that must not stay where callers can download
// it: a copy, its note, then the upload wiped. False when it stays (logged).
bool MoveUploadToHold(RunContext& run, HeldKind kind, std::string_view duplicate_of) {
  const std::string upload = run.UploadPath();
  const std::optional<std::string> dir = HoldDirectory(run);
  if (!dir) {
    LogStays(run);
    return false;
  }
  std::string destination = HeldPath(run, *dir, run.UploadName.str());
  RefreshStatus(run);
  Say(run, "Holding " + run.UploadName.str() + " in " + destination);
  // Like the quarantines, the hold directory is shared by every node and never emptied.
  run.dos.MakeDirectory(*dir);
  // Without a complete copy the upload is the only one there is: it stays.
  if (!CopyToQuarantine(run, *dir, destination)) {
    LogUploadKept(run, destination);
    return false;
  }
  if (!WriteHoldNote(run, destination, kind, NoteWrite::kNew, duplicate_of)) {
    // The note is what ties a copy to its upload directory and listing, so a copy without one is
    // removed again; the upload has not been touched yet.
    run.dos.Erase(destination);
    LogUploadKept(run, destination);
    return false;
  }
  run.SavedCopyPath = destination;
  LogLine(run,
          run.C(2) + "  " + run.UploadName.str() + run.C(3) + " held in " + run.C(2) + destination);
  WipeFile(run, upload);
  // The wipe is judged by looking for the file again. If it is still there the result is false,
  // although the copy and its note exist, because the upload has not left its directory.
  if (EntryExists(run, upload)) {
    LogLine(run, run.C(7) + "  " + run.UploadName.str() + run.C(3) +
                     " could not be deleted, it stays in " + run.C(2) + run.UploadDir.str() +
                     run.C(3) + " and a copy is in " + run.C(2) + destination);
    return false;
  }
  return true;
}

}  // namespace

void HoldUpload(RunContext& run) {
  if (!run.Unverified || run.VirusHandled) return;
  if (run.UploadIdentity == RunContext::Identity::kUnreachable) {
    LogLine(run, run.C(7) + "  " + run.UploadNameAsPassed.str() + run.C(3) +
                     " cannot be reached by its DOS name; it stays in " + run.C(2) +
                     run.UploadDir.str() + run.C(3) + " for the SysOp");
    return;
  }
  if (!EntryExists(run, run.UploadPath())) return;
  MoveUploadToHold(run, HeldKind::kUnverified, {});
}

bool HoldDuplicate(RunContext& run, const std::string& duplicate_of) {
  return MoveUploadToHold(run, HeldKind::kDuplicate, duplicate_of);
}

std::string HoldNoteText(const HoldNote& note) {
  const std::string crlf(kLineEnd);
  std::string text = std::string(kNoteTitle) + crlf;
  for (const NoteField& field : kNoteFields) {
    // A line break inside a value would start a new line that ParseHoldNote could take for another
    // field, so values go through ControlsShownAsQuestionMarks first.
    text += std::string(field.label) + ControlsShownAsQuestionMarks(note.*field.member) + crlf;
  }
  if (!note.kind.empty())
    text += std::string(kKindLabel) + ControlsShownAsQuestionMarks(note.kind) + crlf;
  for (const std::string& reason : note.reasons) {
    text += std::string(kReasonLabel) + ControlsShownAsQuestionMarks(reason) + crlf;
  }
  for (const std::string& finding : note.findings) {
    text += std::string(kFoundLabel) + ControlsShownAsQuestionMarks(finding) + crlf;
  }
  if (!note.duplicate_of.empty()) {
    text += std::string(kDuplicateLabel) + ControlsShownAsQuestionMarks(note.duplicate_of) + crlf;
  }
  return text;
}

// Gives nothing for text without the exact title line or without an upload directory, upload name
// or DIR file; a missing time, user or kind is accepted, and unknown lines are skipped.
std::optional<HoldNote> ParseHoldNote(std::string_view text) {
  const std::vector<std::string> lines = SplitDosLines(std::string(text));
  if (lines.empty() || lines[0] != kNoteTitle) return std::nullopt;
  HoldNote note;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Searching at position 0 matches only the start of the line. Reason and Found lines
    // accumulate in order, while for the other labels a later line replaces an earlier one.
    if (line.rfind(kReasonLabel, 0) == 0) {
      note.reasons.push_back(line.substr(kReasonLabel.size()));
      continue;
    }
    if (line.rfind(kFoundLabel, 0) == 0) {
      note.findings.push_back(line.substr(kFoundLabel.size()));
      continue;
    }
    if (line.rfind(kDuplicateLabel, 0) == 0) {
      note.duplicate_of = line.substr(kDuplicateLabel.size());
      continue;
    }
    if (line.rfind(kKindLabel, 0) == 0) {
      note.kind = line.substr(kKindLabel.size());
      continue;
    }
    for (const NoteField& field : kNoteFields) {
      if (line.rfind(field.label, 0) == 0) note.*field.member = line.substr(field.label.size());
    }
  }
  if (note.upload_dir.empty() || note.uploaded_as.empty() || note.dir_file.empty()) {
    return std::nullopt;
  }
  return note;
}

}  // namespace kelvane::scanner
