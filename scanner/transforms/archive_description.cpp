#include "scanner/transforms/archive_description.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "common/pascal.h"
#include "platform/dos/files.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/tag_files.h"
#include "scanner/core/upload_files.h"

namespace kelvane::scanner {
namespace {

// Searched for in this order: FILE_ID.DIZ is the common name, DESC.SDI the older one.
constexpr std::array<std::string_view, 2> kDescriptionFiles = {"FILE_ID.DIZ", "DESC.SDI"};

constexpr char kEsc = '\x1B';
constexpr char kCtrlZ = '\x1A';
// The most of an unknown setting's value that goes into the log line.
constexpr std::size_t kMaxSettingEcho = 40;

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// Control bytes a text file may hold: line ends, TAB, form feed, and ESC for its colours.
bool IsTextControl(char c) {
  return c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == kEsc;
}

// Text holds no NUL and few other control bytes; random or program bytes hold them in about
// one byte of nine.
bool LooksBinary(std::string_view text) {
  std::size_t odd = 0;
  for (char c : text) {
    if (c == '\0') return true;
    if (IsControl(static_cast<unsigned char>(c)) && !IsTextControl(c)) ++odd;
  }
  return odd * 16 > text.size();
}

// The length of the ANSI sequence at the start of `text` (which begins with ESC "["): its
// parameter and intermediate bytes and its final byte. A sequence cut short by a byte that
// cannot be in one ends before that byte, which is then read as text.
std::size_t AnsiSequenceLength(std::string_view text) {
  std::size_t at = 2;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x40 && c <= 0x7E) return at + 1;
    if (c < 0x20 || c > 0x3F) return at;
    ++at;
  }
  return at;
}

// The final bytes of the sequences that move the cursor (up, down, on, back, to a line, to a
// place).
bool MovesCursor(char final_byte) {
  return (final_byte >= 'A' && final_byte <= 'H') || final_byte == 'f';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool IsBlank(std::string_view text) {
  return Trimmed(text).empty();
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return UpperCase(a) == UpperCase(b);
}

// The name the upload's unpacking placed the description file `name` under, when the archive
// holds it at its top level: a member whose stored path is the bare name (one in a folder
// describes something else).
std::optional<std::string> PlacedAtTopLevel(const RunContext& run, std::string_view name) {
  for (const PlacedMember& member : run.UploadMembers) {
    if (SameNameIgnoringCase(member.stored_path, name) && IsPlainDosName(member.placed_name)) {
      return member.placed_name;
    }
  }
  return std::nullopt;
}

// The file's bytes, or nullopt when it cannot be read or is larger than any description.
std::optional<std::string> ReadSmallFile(RunContext& run, const std::string& path) {
  dos::RecordFile file;
  if (file.Open(run.dos, path, 1, dos::RecordAccess::kRead) != dos::kOk) return std::nullopt;
  const std::uint64_t size = file.RecordCount();
  std::optional<std::string> bytes;
  if (size <= kMaxDescriptionFileBytes) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
    const auto wanted = static_cast<std::size_t>(size);
    if (file.ReadRecords(0, wanted, buffer) == wanted) bytes.emplace(buffer.begin(), buffer.end());
  }
  file.Close();
  return bytes;
}

}  // namespace

std::optional<ArchiveDescriptionMode> ArchiveDescriptionModeOf(
    const std::optional<std::string>& setting) {
  if (!setting) return ArchiveDescriptionMode::kOff;
  if (*setting == "empty") return ArchiveDescriptionMode::kEmpty;
  if (*setting == "always") return ArchiveDescriptionMode::kAlways;
  return std::nullopt;
}

std::optional<std::string> CleanDescription(std::string_view bytes) {
  std::string_view text = bytes.substr(0, bytes.find(kCtrlZ));
  if (LooksBinary(text)) return std::nullopt;
  std::string line;
  // A blank is written only before the next character that is kept, so that runs of blanks
  // become one and none leads.
  bool blank_due = false;
  while (!text.empty()) {
    const char c = text.front();
    if (c == kEsc) {
      if (text.size() < 2 || text[1] != '[') {
        text.remove_prefix(1);
        continue;
      }
      const std::size_t length = AnsiSequenceLength(text);
      // Art moves the cursor where plain text has blanks between its words.
      if (MovesCursor(text[length - 1])) blank_due = !line.empty();
      text.remove_prefix(length);
      continue;
    }
    text.remove_prefix(1);
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
      blank_due = !line.empty();
      continue;
    }
    if (IsControl(static_cast<unsigned char>(c))) continue;
    if (blank_due) line.push_back(' ');
    blank_due = false;
    line.push_back(c);
    if (line.size() >= kDescriptionChars) break;
  }
  const std::string_view kept = Trimmed(std::string_view(line).substr(0, kDescriptionChars));
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

void TakeArchiveDescription(RunContext& run) {
  const std::optional<std::string> setting = run.env.Get(kArchiveDescriptionSetting);
  const std::optional<ArchiveDescriptionMode> mode = ArchiveDescriptionModeOf(setting);
  if (!mode) {
    LogLine(run, run.C(7) + "  " + std::string(kArchiveDescriptionSetting) + "=" +
                     CallerText(setting->substr(0, kMaxSettingEcho)) +
                     " is neither empty nor always: no description is taken from archives");
    return;
  }
  if (*mode == ArchiveDescriptionMode::kOff) return;
  // Only a finished scan that found nothing lets the archive speak for itself.
  const bool verified_clean = run.Mode == RunMode::kUpload && run.RunOk && !run.Unverified &&
                              !run.VirusFound && run.ScanFinishedClean && !run.ArchiveDamaged;
  // An upload the DIR file does not list has no record to take the description, and record 0's
  // text is the area's, not the uploader's.
  if (!verified_clean || !run.UploadListed) return;
  if (*mode == ArchiveDescriptionMode::kEmpty && !IsBlank(run.UploadDescription.view())) return;

  // A file that gives no description (empty, binary, too large) leaves the word to the next.
  std::string_view source;
  std::optional<std::string> description;
  for (std::string_view name : kDescriptionFiles) {
    const std::optional<std::string> placed = PlacedAtTopLevel(run, name);
    if (!placed) continue;
    const std::optional<std::string> bytes =
        ReadSmallFile(run, run.cfg.WorkDir.str() + "\\" + *placed);
    if (bytes) description = CleanDescription(*bytes);
    if (description) {
      source = name;
      break;
    }
  }
  if (!description) return;

  run.UploadDescription = *description;
  run.DescriptionFromArchive = true;
  LogLine(run, run.C(3) + "  Description taken from " + std::string(source) + ": \"" +
                   run.UploadDescription.str() + "\"");
}

}  // namespace kelvane::scanner
