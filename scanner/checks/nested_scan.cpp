#include "scanner/checks/nested_scan.h"

#include <array>
#include <map>
#include <string>

#include "platform/dos/attributes.h"
#include "platform/dos/find.h"
#include "platform/dos/held_directory.h"
#include "scanner/checks/extraction.h"
#include "scanner/checks/virus_scan.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/archive_kind.h"
#include "scanner/core/end_of_run.h"
#include "scanner/core/program_runner.h"
#include "scanner/core/remote_output.h"
#include "scanner/core/status_screen.h"
#include "scanner/core/upload_files.h"

namespace kelvane::scanner {

namespace {

constexpr std::string_view kNestedLabel = " Nested File Searching   ";
// An archive holding itself, or one that cannot be wiped, would otherwise be found again on
// every pass for ever.
constexpr std::uint16_t kMaxNestedLevels = 20;

// The archive kind of a file of the work directory by its bytes, or kKindOther. An archive that
// nothing here can open leaves the upload unverified once, when it is first looked at.
std::uint8_t KindOfNestedFile(RunContext& run, const std::string& path) {
  const FileKind kind = KindOfFile(run.dos, path);
  if (kind.content.what == ContentClass::kUnopenable) {
    FailUnverified(run, "Nested search: " + path + " is a " + std::string(kind.content.format) +
                            " archive, which no archiver here can open");
  }
  return kind.kind;
}

// How far the search went: the level it stopped at and the inner archives it found.
struct NestedSearch {
  std::uint16_t level;
  std::uint16_t found;
};

// The order in which a pass takes the kinds, each seeing what the ones before it unpacked.
constexpr std::array<std::uint8_t, 6> kPassOrder = {kKindArc, kKindArj, kKindLzh,
                                                    kKindPak, kKindZip, kKindZoo};

// The passes over the work directory, each unpacking and scanning the archives the last one
// left there. What a file is comes from its bytes: an LZH named FILES.DAT is an inner archive
// too.
NestedSearch SearchNestedLevels(RunContext& run) {
  const std::string work_dir = run.cfg.WorkDir.str();
  std::uint16_t found = 0;
  std::uint16_t level = 1;
  bool unplain_reported = false;
  // The kind of each file looked at; the archivers never write over a name, so a name keeps
  // meaning the same file from pass to pass.
  std::map<std::string, std::uint8_t> kinds;
  // Back to where the stage began before the summary.
  const dos::CurrentDirectoryGuard back_to_start(run.dos);
  // A work directory that is not there must not turn the search onto whatever directory is
  // current: then nothing is listed, unpacked or wiped, and what it holds stays unknown.
  if (run.dos.ChangeDirectory(work_dir) != dos::kOk) {
    FailUnverified(run, "Nested search: the work directory " + work_dir + " could not be entered");
    return {level, found};
  }
  for (;;) {
    RemoteText(run, "\r");
    RemoteText(run, run.Ansi(7) + "Nested Level [" + NumberText(level) + "] ");
    RefreshStatus(run);
    Say(run, "Scanning " + run.UploadName.str() + " for Nested Archives [Level " +
                 NumberText(level) + "]");
    bool any_found = false;
    // One listing serves the kinds until an archive is processed: unpacking and wiping change
    // the directory, and the next kind must see what they left.
    dos::DirectoryListing listing;
    bool listing_stale = true;
    for (const std::uint8_t pass_kind : kPassOrder) {
      // The listing names the work directory itself, whatever a child left current.
      if (listing_stale && listing.Read(run.dos, work_dir + "\\") != dos::kOk) {
        FailUnverified(run, "Nested search: the work directory " + work_dir + " could not be read");
        return {level, found};
      }
      listing_stale = false;
      dos::FindSearch search;
      dos::SearchRec entry;
      for (dos::IoResult result =
               search.First(listing, "*.*", dos::kAttrArchive | dos::kAttrHidden, entry);
           result == dos::kOk; result = search.Next(entry)) {
        // The hold's own mark is ours, not the upload's.
        if (entry.host_name == dos::kHeldDirectoryMark) continue;
        // A name that is no plain DOS name would turn into another path or into more words of
        // the command tail; it is left alone, and what it holds stays unknown.
        if (!IsPlainDosName(entry.name)) {
          // Every later pass lists it again; once in the log is enough.
          if (!unplain_reported) {
            FailUnverified(run,
                           "Nested search: an inner archive has a name that is not a plain "
                           "DOS name");
          }
          unplain_reported = true;
          continue;
        }
        const std::string nested_path = work_dir + "\\" + entry.name;
        if (kinds.count(entry.name) == 0) kinds[entry.name] = KindOfNestedFile(run, nested_path);
        if (kinds[entry.name] != pass_kind) continue;
        any_found = true;
        listing_stale = true;
        ++found;
        UnpackForScan(run, nested_path, work_dir, UnpackInto::kSameDir);
        ScanNestedArchive(run, entry.name);
        LogLine(run, run.C(9) + "  Nested File " + entry.name + " Found in Level [" +
                         NumberText(level) + "] and Processed...");
        WipeFile(run, nested_path);
        kinds.erase(entry.name);
      }
    }
    ++level;
    if (!any_found) break;
    if (level > kMaxNestedLevels) {
      LogLine(run, run.C(7) + "  Nested search stopped after " + NumberText(kMaxNestedLevels) +
                       " levels, archives still found...");
      // What the unsearched levels hold was never scanned.
      FailUnverified(run, "Nested search: stopped after " + NumberText(kMaxNestedLevels) +
                              " levels with archives still unpacked");
      break;
    }
  }
  return {level, found};
}

}  // namespace

void ScanForNestedArchives(RunContext& run) {
  if (!run.cfg.NestingSearch || run.UploadNotArchive || run.UploadIsGif) return;

  StageLabel(run, kNestedLabel, StageState::kRunning);
  RemoteLine(run, run.Ansi(1) + "Scanning For Nested Files in " + run.Ansi(7) +
                      run.UploadName.str() + run.Ansi(3) + " Please Wait...");
  const auto [level, found] = SearchNestedLevels(run);
  RefreshStatus(run);
  RemoteLine(run, "");
  const std::string summary = NumberText(level) + " Nested Levels Checked... Found [" +
                              NumberText(found) + "] Nested files... ";
  Say(run, summary);
  RemoteLine(run, summary);
  FinishStage(run, kNestedLabel, StageState::kDone);
}

void ScanNestedArchive(RunContext& run, std::string_view nested_name) {
  const std::string name(nested_name);
  RemoteLine(run, " ");
  RemoteLine(run,
             run.Ansi(1) + "Scanning - " + run.Ansi(7) + name + run.Ansi(3) + " Please Wait...");
  StageLabel(run, kVirusScanLabel, StageState::kRunning);
  RefreshStatus(run);
  Say(run, "Scanning - " + name + " Please Wait...");

  const std::optional<ProgramEnd> scanned = RunVirusScanner(run, run.cfg.WorkDir.str());
  if (!scanned) return;
  if (ActOnScanStatus(run, *scanned, name, VirusLogStyle::kNestedScan) != ScanVerdict::kClean) {
    return;
  }
  // After an inner archive that could not be unpacked, a clean scan covers only part of it.
  if (run.Unverified) {
    StageLabel(run, kNestedLabel, StageState::kRunning);
    return;
  }
  RemoteText(run, run.Ansi(6) + "Scanning complete...");
  RemoteLine(run, run.Ansi(4) + "No Virus was detected in - " + run.Ansi(7) + name);
  Say(run, "Scanning complete... ");
  RefreshStatus(run);
  SayLine(run, "No Virus was detected in - " + name);
  LogLine(run, run.C(3) + "  No " + run.C(2) + "Virus " + run.C(3) + "was detected in - " +
                   run.C(2) + name);
  StageLabel(run, kNestedLabel, StageState::kRunning);
}

}  // namespace kelvane::scanner
