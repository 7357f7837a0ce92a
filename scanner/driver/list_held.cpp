/*
 * Lists the files lying in the virus, bad-CRC and hold directories, with what their notes say
 * about them. ListHeldFiles loads the settings, collects the directories and hands them one by one
 * to ListPlace. That reads a directory completely, then pairs files with their notes by host name
 * and prints the result under one heading. It changes no held file or note.
 */
#include "scanner/driver/list_held.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/dos/attributes.h"
#include "platform/dos/files.h"
#include "platform/dos/find.h"
#include "scanner/core/config_file.h"
#include "scanner/core/hold.h"
#include "scanner/core/process_end.h"
#include "scanner/driver/run_driver.h"

namespace kelvane::scanner {
namespace {

// A directory the listing looks at, under the name the SysOp set it by.
struct HeldPlace {
  // A view, so it must name text that outlives the listing; ListHeldFiles uses string literals.
  std::string_view title;
  std::string dir;
};

bool EndsWith(std::string_view text, std::string_view tail) {
  // The length is compared first, because the unsigned subtraction would wrap around for a text
  // shorter than the tail.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string HostPathText(const RunContext& run, const std::string& dir) {
  const dos::Resolved resolved = run.dos.ResolvePath(dir, dos::PathUse::kExisting);
  if (resolved.host_path.empty()) return "no host path: the drive or a parent is missing";
  return resolved.host_path;
}

void ListNote(const HoldNote& note, const HeldListOutput& out) {
  out("    time " + note.time + ", area " + note.upload_dir + " (DIR file " + note.dir_file +
      "), user " + note.user_number + ", uploaded as " + note.uploaded_as);
  // A note written before notes had a kind came from the hold.
  out("    kind: " + (note.kind.empty() ? std::string("unverified") : note.kind));
  for (const std::string& reason : note.reasons) out("    reason: " + reason);
  for (const std::string& finding : note.findings) out("    found: " + finding);
}

void ListPlace(RunContext& run, const HeldPlace& place, const HeldListOutput& out) {
  const std::string heading =
      std::string(place.title) + " " + place.dir + " (" + HostPathText(run, place.dir) + ")";
  // The entries are gathered before a note is opened. Pairing needs the full set, since a note may
  // come before its file in the directory.
  std::vector<dos::SearchRec> entries;
  {
    dos::DirectoryListing listing;
    if (listing.Read(run.dos, place.dir + "\\") != dos::kOk) {
      out(heading + ": not there, nothing in it");
      return;
    }
    dos::FindSearch search;
    dos::SearchRec entry;
    // Directories are not among the attributes asked for, so subdirectories are left out, while
    // hidden and read-only files are shown.
    for (dos::IoResult result = search.First(
             listing, "*.*", dos::kAttrArchive | dos::kAttrReadOnly | dos::kAttrHidden, entry);
         result == dos::kOk; result = search.Next(entry)) {
      entries.push_back(entry);
    }
  }
  // The note of a file is its host name with the note extension added, not its DOS name. No value
  // comes back when no such file can be read.
  const auto note_of = [&](const std::string& host_name) -> std::optional<HoldNote> {
    const std::optional<std::string> text =
        dos::ReadWholeFile(run.dos, place.dir + "\\" + host_name + std::string(kHoldNoteExtension));
    if (!text) return std::nullopt;
    return ParseHoldNote(*text);
  };
  const auto listed = [&](const std::string& host_name) {
    for (const dos::SearchRec& entry : entries) {
      if (entry.host_name == host_name) return true;
    }
    return false;
  };
  // Lines are held back until the end, so that the heading can say whether the directory is empty.
  std::vector<std::string> lines;
  for (const dos::SearchRec& entry : entries) {
    const std::string path = place.dir + "\\" + entry.name;
    // A note is shown with its file; one whose file is gone is shown as what it is.
    if (EndsWith(entry.host_name, kHoldNoteExtension)) {
      const std::string file =
          entry.host_name.substr(0, entry.host_name.size() - kHoldNoteExtension.size());
      // The file is listed too, so its note is printed beneath it and needs no line of its own.
      if (listed(file)) continue;
      // A file that bears the extension but does not read as a note falls through and is listed
      // like any other file. The test for an empty name covers an entry that consists of the
      // extension alone.
      if (!file.empty() && note_of(file)) {
        lines.push_back("  " + path + ": a note whose file is gone");
        continue;
      }
    }
    const std::optional<HoldNote> note = note_of(entry.host_name);
    if (!note) {
      lines.push_back("  " + path + " (" + std::to_string(entry.size) + " bytes): no note");
      continue;
    }
    lines.push_back("  " + path + " (" + std::to_string(entry.size) + " bytes)");
    // ListNote writes to an output function, so it is given one that copies each line into
    // `lines`, which keeps the note below its file.
    ListNote(*note, [&](std::string_view line) { lines.emplace_back(line); });
  }
  out(heading + (lines.empty() ? ": empty" : ":"));
  for (const std::string& line : lines) out(line);
}

}  // namespace

int ListHeldFiles(const RunServices& services, const HeldListOutput& out) {
  RunContext run(services);
  run.StartDir = services.dos.CurrentDirectory();
  try {
    // The directories come from the settings, so without them there is nothing to list and the
    // code of the failed load is returned.
    LoadConfigFile(run);
  } catch (const ProcessEnd& end) {
    out("kelvn690: no KELVN690.DAT in " + run.StartDir.str() + ", nothing listed");
    return end.code;
  }
  // Must come before `places` is filled, as the paths are copied there.
  UpperCasePaths(run);
  std::vector<HeldPlace> places = {
      {"VirusDir", std::string(dos::WithoutTrailingBackslash(run.cfg.VirusDir.str()))},
      {"BadCrcDir", std::string(dos::WithoutTrailingBackslash(run.cfg.BadCrcDir.str()))}};
  if (const std::optional<std::string> hold = HoldDirectory(run)) {
    // Added only when a hold directory is set; otherwise a line says so, ahead of the other
    // listings.
    places.push_back({"Hold directory", *hold});
  } else {
    out("Hold directory: none (KELVANE_HOLD_DIR is empty)");
  }
  for (const HeldPlace& place : places) ListPlace(run, place, out);
  return 0;
}

}  // namespace kelvane::scanner
