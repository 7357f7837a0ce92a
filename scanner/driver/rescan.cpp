/*
 * Checks the files that a board's DIR files list, moves out what is infected, damaged or not
 * verifiable, and can go on after a stop. The parent process takes a lock, hands the listed names
 * out in batches, and starts this same program again as a worker for each batch. A worker checks
 * its files one by one and appends a line per finished file to a state file shared by all workers.
 * The parent takes its totals, report and exit code from that state file, so it must wait for the
 * workers first. A finished sweep erases the state file; an unfinished one keeps it for the next
 * run.
 */
#include "scanner/driver/rescan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/pascal.h"
#include "common/tag_records.h"
#include "platform/dos/attributes.h"
#include "platform/dos/child_process.h"
#include "platform/dos/dos.h"
#include "platform/dos/file_identity.h"
#include "platform/dos/files.h"
#include "platform/dos/find.h"
#include "platform/dos/held_directory.h"
#include "platform/dos/termination.h"
#include "scanner/checks/virus_scan.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/config_file.h"
#include "scanner/core/content_index.h"
#include "scanner/core/dir_listing.h"
#include "scanner/core/findings.h"
#include "scanner/core/hold.h"
#include "scanner/core/process_end.h"
#include "scanner/core/tag_files.h"
#include "scanner/core/upload_files.h"
#include "scanner/core/work_dirs.h"
#include "scanner/driver/run_driver.h"

namespace kelvane::scanner {
namespace {

constexpr std::string_view kRescanUsage =
    "Usage: kelvn690 --rescan [--jobs N] UPLOAD_DIR DIR_FILE [UPLOAD_DIR DIR_FILE ...]\n"
    "Run in the directory that holds KELVN690.DAT; each pair as the board's batch passes its\n"
    "parameters 4 and 6. Exit codes: 0 every file clean, 1 a virus, 2 damaged, 3 not verified\n"
    "(the worst file), or stopped; 64 a wrong command line; 75 another sweep of these areas\n"
    "is running.\n";

// Upper bound for --jobs. Each job is a thread of the parent that waits for one worker process at
// a time.
constexpr int kMostJobs = 256;
// Numbers 0 to 999 fill the three digits of "$SW%03d$", which keeps the names at seven characters,
// within the eight of a DOS name.
constexpr int kPrivateDirNames = 1000;
// Shortest time between two unforced redraws of the progress text.
constexpr std::uint64_t kProgressEveryMs = 200;
// A worker's exit code when the virus scanner gave no verdict on a file of known harmless
// contents: the parent hands out no more files.
constexpr int kNoScannerExitCode = 4;
// Name of the harmless file that ScannerFailure writes into the worker's own directory and erases
// again.
constexpr std::string_view kScannerCheckName = "SCANNER.CHK";

// Joins with exactly one backslash: a root such as "C:\" already ends in one, while "C:\BBS" needs
// it added.
std::string InDir(const std::string& dir, const std::string& name) {
  return dir + (dir.ends_with('\\') ? "" : "\\") + name;
}

// A DIR record's name as a file name: TAG pads the base with blanks ("GAMES   .ZIP").
std::string FileNameOf(std::string_view padded) {
  // The first dot splits the name. Blanks go from the end of the base alone, so "GAMES   .ZIP"
  // becomes "GAMES.ZIP" and the extension is kept as it stands.
  const std::size_t dot = padded.find('.');
  std::string base(padded.substr(0, dot));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  // A record of nothing but blanks ends here as an empty name, which FileFeed and CountListed both
  // skip.
  if (dot == std::string_view::npos) return base;
  return base + "." + std::string(padded.substr(dot + 1));
}

// KELVANE_RESCAN_SETTLE: seconds a file must have been left alone; kRescanSettleSeconds when
// unset or no number.
std::int64_t SettleSeconds(const dos::Environment& env) {
  const std::optional<std::string> text = env.Get("KELVANE_RESCAN_SETTLE");
  if (!text) return kRescanSettleSeconds;
  std::int64_t value = 0;
  const auto [end, failed] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be one number: "90s" stops the parse before the end and "-5" is below
  // zero, so both fall back to the default. 0 is accepted.
  if (failed != std::errc{} || end != text->data() + text->size() || value < 0) {
    return kRescanSettleSeconds;
  }
  return value;
}

// ---- the worker -------------------------------------------------------------------------

// What every file of a worker shares: the settings as KELVN690.DAT has them, and where things go.
struct WorkerSetUp {
  // Taken before any path is upper-cased; SweepFile copies it for each file and works on the copy.
  ScanConfig config;
  std::string private_dir;  ///< this worker's own directory (work directory, its error file)
  // nullopt when holding is off; a file that could not be verified then stays in its area.
  std::optional<std::string> hold_dir;
  // The board's own log. During the checks cfg.LogFile points into the worker's directory, so
  // LogToSysOp needs this path to reach the SysOp.
  std::string sysop_log;
  std::int64_t settle_seconds = kRescanSettleSeconds;
  // Position of the area in the parent's list. The worker just copies it into its state lines,
  // where the parent uses it to find the area again.
  std::size_t area = 0;
  // Ends in a backslash, which the parent sees to in DosFormOfDir: names are appended to it
  // directly.
  std::string upload_dir;
  std::string dir_file;
};

// The content index of one worker, opened once for its batch when duplicates are held.
struct IndexFill {
  // Empty both when duplicates are not held and when opening failed. RecordCleanFile tells the two
  // apart by asking DuplicatesHeld first.
  std::optional<ContentIndex> index;
  // Text for the log line; after a failed opening it also carries the error, so it is not a plain
  // path then.
  std::string path;
  bool fault_told = false;
};

// A failure here is not reported at once. The reason is kept in fill.path, and RecordCleanFile
// logs it when the first clean file comes up, so a batch without clean files says nothing about
// the index.
void OpenIndexFill(const RunServices& services, const std::string& start_dir, IndexFill& fill) {
  if (!DuplicatesHeld(services.env)) return;
  const std::optional<std::string> where = ContentIndexPath(services.env, services.dos, start_dir);
  fill.path = where.value_or(services.env.Get("KELVANE_INDEX").value_or(start_dir));
  // Stands as the reason when no path was found, since Open does not run then and cannot replace
  // it.
  std::string error = "it is no absolute host path, or cannot be reached";
  if (where) fill.index = ContentIndex::Open(*where, ContentIndex::Access::kReadWrite, error);
  if (!fill.index) fill.path += ": " + error;
}

// A clean file the index does not know by its place goes into it with its bytes as they are
// in the area, so that a new upload of them is known; a place the index knows keeps its entry
// (the bytes as they were uploaded) while its file has the bytes recorded, and takes the bytes
// of a file replaced there. A fault is told once per worker, in the log, and changes nothing of
// the sweep.
void RecordCleanFile(RunContext& run, const WorkerSetUp& setup, IndexFill& fill,
                     const std::string& name);

// Whether a live run (an upload on another node) holds the work directory `dir`. A directory
// nobody holds is left as it was found.
bool HeldByLiveRun(const dos::Dos& machine, const std::string& dir) {
  // TryHold makes a directory that does not exist, so existence is asked first; otherwise the
  // probe itself would put a work directory there.
  std::uint8_t attributes = 0;
  if (machine.GetAttributes(dir, attributes) != dos::kOk) return false;
  dos::HeldDirectory probe;
  dos::IoResult error = dos::kOk;
  switch (probe.TryHold(machine, dir, error)) {
    case dos::HoldOutcome::kBusy:
      return true;
    // The directory went away between the two calls and the probe made it anew, so it is removed
    // again.
    case dos::HoldOutcome::kMade:
      probe.RemoveAndRelease();
      return false;
    default:
      probe.Release();
      return false;
  }
}

// Gathers the text for the report and the log. The run's own findings come first; the findings of
// the check result are used only when the run has none, which avoids naming the same thing twice.
// The reasons are added in both cases.
std::string WhyNotClean(const RunContext& run, const CheckedFile& checked) {
  std::vector<std::string> why;
  for (const Finding& finding : run.Findings) why.push_back(FindingText(finding));
  if (why.empty()) {
    for (const CheckFinding& finding : checked.findings) {
      why.push_back(finding.signature + (finding.member.empty() ? "" : " in " + finding.member));
    }
  }
  why.insert(why.end(), checked.reasons.begin(), checked.reasons.end());
  return JoinedBySemicolons(why);
}

std::string VerdictWords(CheckVerdict verdict) {
  switch (verdict) {
    case CheckVerdict::kClean:
      return "clean";
    case CheckVerdict::kVirus:
      return "virus";
    case CheckVerdict::kDamaged:
      return "damaged";
    case CheckVerdict::kUnverified:
      break;
  }
  return "not verified";
}

// Fills the note that goes beside the copy. The recheck builds the way home from upload_dir plus
// uploaded_as, so the directory must keep its trailing backslash. The user fields stay at their
// defaults. Returns whether the note was written.
bool WriteSweepNote(RunContext& run, const WorkerSetUp& setup, const std::string& copy_path,
                    CheckVerdict verdict, const CheckedFile& checked) {
  HoldNote note;
  note.time = NoteTime(run.clock);
  note.upload_dir = setup.upload_dir;
  note.dir_file = setup.dir_file;
  note.uploaded_as = run.UploadName.str();
  // Whatever is neither a virus nor damaged gets the unverified kind, the same split that MoveOut
  // uses to choose the directory.
  note.kind =
      std::string(HeldKindWord(verdict == CheckVerdict::kVirus     ? HeldKind::kVirus
                               : verdict == CheckVerdict::kDamaged ? HeldKind::kDamaged
                                                                   : HeldKind::kUnverified));
  note.reasons.push_back(
      "Found by a sweep of the file area (kelvn690 --rescan) with the signatures of that day; "
      "the uploader is not known to a sweep");
  note.reasons.insert(note.reasons.end(), checked.reasons.begin(), checked.reasons.end());
  for (const Finding& finding : run.Findings) note.findings.push_back(FindingText(finding));
  return WriteNoteFile(run, copy_path, note, NoteWrite::kNew);
}

// Moves a file that is not clean to where its verdict sends it, as the quarantines of an upload
// do: a whole copy under a free name and its note first, the file wiped only then. A file that
// a live upload may be working on, or that changed since it was checked, stays where it is.
void MoveOut(RunContext& run, const WorkerSetUp& setup, const CheckedFile& checked,
             const std::vector<std::string>& area_work_dirs, const dos::EntryStamp& before,
             SweepLine& line) {
  // Set first so that each early return below already describes a file still in its area; only the
  // last line turns it into kMoved.
  line.outcome = SweepOutcome::kLeft;
  std::optional<std::string> dir;
  // The verdict is dereferenced, so SweepFile must set line.verdict before it calls here.
  switch (*line.verdict) {
    case CheckVerdict::kVirus:
      dir = run.cfg.VirusDir.str();
      break;
    case CheckVerdict::kDamaged:
      dir = run.cfg.BadCrcDir.str();
      break;
    default:
      dir = setup.hold_dir;
      break;
  }
  // Puts the reason for staying in front of what the checks found, as in "it changed while it was
  // checked; ...", so that neither is lost.
  const auto left = [&line](std::string why) {
    line.why = line.why.empty() ? why : why + "; " + line.why;
  };
  if (!dir) return left("holding is off (KELVANE_HOLD_DIR is empty)");
  if (run.UploadIdentity == RunContext::Identity::kUnreachable) {
    return left("no DOS name reaches that very file");
  }
  // These are the work directories the board's configuration gives, not the worker's own ones, so
  // a hold on either shows an upload in progress. The whole file is then left, whichever file that
  // upload is about.
  for (const std::string& work_dir : area_work_dirs) {
    if (HeldByLiveRun(run.dos, work_dir)) {
      return left("an upload run holds " + work_dir + " right now; the next sweep sees it again");
    }
  }
  const std::string path = run.UploadPath();
  // `before` was taken ahead of the checks. A different stamp means that the verdict belongs to
  // other contents than those there now.
  if (dos::StampOf(run.dos, path) != before) return left("it changed while it was checked");
  // The result is not looked at because the directory usually exists; if it really cannot be made,
  // the copy below fails and reports that.
  run.dos.MakeDirectory(*dir);
  std::string destination = QuarantinePath(run, *dir, run.UploadName.str());
  if (!CopyToQuarantine(run, *dir, destination)) {
    return left("it could not be copied into " + *dir);
  }
  if (!WriteSweepNote(run, setup, destination, *line.verdict, checked)) {
    // A copy without its note would say nothing of where it came from, so it goes again and the
    // original stays.
    run.dos.Erase(destination);
    return left("its note could not be written beside " + destination);
  }
  // The copy is only the file if nothing wrote to the file meanwhile.
  if (dos::StampOf(run.dos, path) != before) {
    // Note and copy both go, so the quarantine does not show a file that is still in its area with
    // newer contents.
    run.dos.Erase(destination + std::string(kHoldNoteExtension));
    run.dos.Erase(destination);
    return left("it changed while it was copied");
  }
  // Filled in before the wipe, so the line names the copy even when the original turns out to be
  // undeletable.
  line.where = destination;
  WipeFile(run, path);
  // Success is judged by looking for the file afterwards. If it is still there the outcome stays
  // kLeft, although a full copy with its note exists at line.where.
  if (EntryExists(run, path))
    return left("a copy is in " + destination + ", but it could not be deleted");
  line.outcome = SweepOutcome::kMoved;
}

// Swaps the log path for one line and puts it back, so that later entries of the checks go on
// landing in the worker's CHECK.LOG.
void LogToSysOp(RunContext& run, const WorkerSetUp& setup, const std::string& text) {
  const std::string own_log = run.cfg.LogFile.str();
  run.cfg.LogFile = setup.sysop_log;
  LogLine(run, text);
  run.cfg.LogFile = own_log;
}

void RecordCleanFile(RunContext& run, const WorkerSetUp& setup, IndexFill& fill,
                     const std::string& name) {
  if (!DuplicatesHeld(run.env)) return;
  // Logs the first fault and drops the later ones. A worker handles one batch, so a sweep of many
  // batches can still log the same fault several times.
  const auto fault = [&](const std::string& what) {
    if (fill.fault_told) return;
    fill.fault_told = true;
    LogToSysOp(run, setup,
               run.C(7) + "  Content index " + run.C(2) + fill.path + run.C(7) + " " + what +
                   run.C(3) + ": the sweep does not fill it");
  };
  // Duplicates are held but the index is not open: OpenIndexFill failed, and fill.path already
  // contains the reason.
  if (!fill.index) return fault("cannot be used");
  const std::optional<std::string> area = AreaHostDir(run.dos, setup.upload_dir);
  if (!area) return fault("has no place for " + setup.upload_dir);
  std::string error;
  const std::optional<ContentHash> hash = HashFile(run.dos, setup.upload_dir + name);
  // A file that cannot be read for hashing is passed over without a fault, since that says nothing
  // against the index.
  if (!hash) return;
  IndexEntry entry;
  // A sweep has just the bytes lying in the area, so both hashes get the same value. RecordFound
  // decides whether an entry already known for this place is kept.
  entry.hash = *hash;
  entry.stored = *hash;
  entry.area = *area;
  entry.name = name;
  entry.dir_file = setup.dir_file;
  entry.time = NoteTime(run.clock);
  if (!fill.index->RecordFound(entry, error)) fault("cannot be written: " + error);
}

// How many entries of the area's directory fold to each of `names`: the directory read once for
// a whole batch, where reading it once per file would make a sweep of a large area quadratic.
std::map<std::string, int> FoldingCounts(const dos::Dos& machine, const std::string& upload_dir,
                                         const std::vector<std::string>& names) {
  std::map<std::string, int> counts;
  // Each name of the batch starts at 0, which makes the map the list of names to look for and
  // guarantees that the worker's folding.at() finds its key.
  for (const std::string& name : names) counts[DosFolded(name)] = 0;
  dos::FindSearch search;
  dos::SearchRec entry;
  // Everything but the volume label is read, subdirectories included, because their names can
  // clash with a file's name too.
  for (dos::IoResult result = search.First(machine, upload_dir + "*.*",
                                           dos::kAttrAnyFile & ~dos::kAttrVolumeId, entry);
       result == dos::kOk; result = search.Next(entry)) {
    // Host names are compared, as two that DOS cannot tell apart are still separate entries there.
    // "a.zip" beside "A.ZIP" gives 2 for A.ZIP, and SweepFile then refuses that name.
    const auto found = counts.find(DosFolded(entry.host_name));
    if (found != counts.end()) ++found->second;
  }
  return counts;
}

// Why SCAN.EXE gives no verdicts right now, asked about a file of harmless words in the worker's
// directory; nullopt when it calls that file clean. A file that could not be verified is held
// only while the scanner answers: with no daemon up, every file of the area would be.
std::optional<std::string> ScannerFailure(RunContext& run, const WorkerSetUp& setup) {
  // Runs the same scanner call as the real checks on a file whose answer is known, and turns any
  // outcome but "clean" into text. A non-empty result ends the batch and makes the parent stop
  // handing out files.
  const std::string path = setup.private_dir + "\\" + std::string(kScannerCheckName);
  dos::TextFile file;
  // Without the check file nothing can be asked, so this counts as a scanner failure as well and
  // stops the sweep.
  if (file.Rewrite(run.dos, path) != dos::kOk) {
    return "the scanner's check file " + path + " cannot be written";
  }
  file.WriteLine("Nothing but words, to see that the virus scanner gives verdicts.");
  file.Close();
  std::optional<std::string> failure;
  try {
    const std::optional<ProgramEnd> scan = RunVirusScanner(run, path);
    if (!scan) {
      failure = "SCAN.EXE could not be started";
    } else if (scan->exec.StatusWord() != kScanStatusClean) {
      failure = ScannerErrorText(scan->exec.StatusWord()) + ToolReasons(*scan);
    }
  } catch (const ProcessEnd&) {
    failure = "SCAN.EXE was not found in the DOS PATH";
  }
  run.dos.Erase(path);
  return failure;
}

// Settles one file and returns its state line. The cheap refusals come first, then the checks,
// then the move. When scanner_failure is set on return, the line is unfinished and the caller must
// not record it, or the file would count as done.
SweepLine SweepFile(const RunServices& services, const WorkerSetUp& setup, IndexFill& fill,
                    std::uint64_t record, const std::string& name, int entries_folding_to_name,
                    std::optional<std::string>& scanner_failure) {
  SweepLine line;
  line.area = setup.area;
  line.record = record;
  line.name = name;
  const std::string path = setup.upload_dir + name;
  // The name comes straight out of the DIR file and is appended to the directory, so it is tested
  // before the resulting path is used for anything.
  if (!IsPlainDosName(name)) {
    line.outcome = SweepOutcome::kLeft;
    line.verdict = CheckVerdict::kUnverified;
    line.why = "its name in the DIR file is no plain DOS name";
    return line;
  }
  if (entries_folding_to_name > 1) {
    // DOS reaches one of them by that name, and nobody can tell which one the record means.
    line.outcome = SweepOutcome::kLeft;
    line.verdict = CheckVerdict::kUnverified;
    line.why = "its name is shared by " + std::to_string(entries_folding_to_name) + " files of " +
               setup.upload_dir + " that differ only in case, dots or blanks";
    return line;
  }
  // Taken before the checks begin; MoveOut compares it twice to notice a file that changed
  // meanwhile. No stamp means that the file is listed but not there.
  const std::optional<dos::EntryStamp> before = dos::StampOf(services.dos, path);
  if (!before) {
    line.outcome = SweepOutcome::kAbsent;
    return line;
  }
  // With a settle time of 60, a file changed 45 seconds ago is skipped. Its line has no verdict,
  // so it does not affect the exit code, and it counts as done for this sweep.
  if (dos::SecondsSinceChange(*before) < setup.settle_seconds) {
    line.outcome = SweepOutcome::kRecent;
    return line;
  }

  // Declared before the run so that it outlives it. The programs started by the run are recorded
  // here, and RunUploadChecks gets the same log.
  CheckProgramLog log;
  const RunServices file_services{services.dos,
                                  services.screen,
                                  services.clock,
                                  services.env,
                                  services.multitasker,
                                  services.port,
                                  {},
                                  {},
                                  services.start_program,
                                  RecordProgramsInto(log)};
  RunContext run(file_services);
  run.Mode = RunMode::kCheck;
  // Nobody is on a line: a local run, so that no stage waits for a carrier that was never there.
  run.TransferSpeed = "0";
  // The checks' own error entries and log lines stay in the worker's directory; the SysOp's
  // log gets the sweep's lines alone.
  run.StartDir = setup.private_dir;
  ReadDate(run);
  // Each file starts from a fresh copy of the settings, so the switches and paths changed below do
  // not carry over to the next file.
  run.cfg = setup.config;
  // The archive test and the search in nested archives are turned on whatever the board's
  // configuration says. Messages to the uploader are turned off, as there is none to read them.
  run.cfg.CrcCheck = true;
  run.cfg.NestingSearch = true;
  run.cfg.UserMsgLog = false;
  ApplyColourSwitch(run);
  run.UploadDir = setup.upload_dir;
  run.UploadName = name;
  run.OriginalUploadName = name;
  // The name's identity in the directory was settled for the whole batch (FoldingCounts).
  run.UploadNameAsPassed = "";
  run.DirFilePath = setup.dir_file;
  UpperCasePaths(run);
  SetDefaultWorkDirs(run);
  // Must stand between SetDefaultWorkDirs, which fills in unset directories, and the lines that
  // redirect them. Taken later, MoveOut would probe the worker's own directories and miss a live
  // upload.
  const std::vector<std::string> area_work_dirs = {run.cfg.WorkDir.str(),
                                                   run.cfg.ConvertWorkDir.str()};
  // From here on the run writes only below the worker's own directory, so workers side by side do
  // not share a log or a work directory.
  run.cfg.LogFile = setup.private_dir + "\\CHECK.LOG";
  run.cfg.WorkDir = setup.private_dir + "\\WORK";
  run.cfg.ConvertWorkDir = setup.private_dir + "\\CVT";

  CheckedFile checked;
  checked.file = path;
  // The checks also get host paths. The file must exist already, while the work directory may
  // still have to be made, hence the two different uses.
  const dos::Resolved file_host = run.dos.ResolvePath(path, dos::PathUse::kExisting);
  const dos::Resolved work_host = run.dos.ResolvePath(run.cfg.WorkDir.str(), dos::PathUse::kCreate);
  RunUploadChecks(run, log, file_host.host_path, work_host.host_path + "/", checked);
  // Wherever the checks left the current directory, the next step starts from the worker's own one
  // again.
  run.dos.ChangeDirectory(dos::WithoutTrailingBackslash(setup.private_dir));

  line.verdict = checked.verdict;
  if (checked.verdict == CheckVerdict::kClean) {
    line.outcome = SweepOutcome::kClean;
    RecordCleanFile(run, setup, fill, name);
    return line;
  }
  line.why = WhyNotClean(run, checked);
  // A scanner that is down shows up as "not verified", so only that verdict leads to the question
  // whether the scanner works. The other verdicts are acted on as they are.
  if (checked.verdict == CheckVerdict::kUnverified) {
    scanner_failure = ScannerFailure(run, setup);
    if (scanner_failure) {
      LogToSysOp(run, setup,
                 run.C(7) + "  Sweep of " + run.C(2) + setup.upload_dir + run.C(7) +
                     " stopped at " + run.C(2) + name + run.C(7) +
                     ": the virus scanner gives no verdict" + run.C(3) + " (" + *scanner_failure +
                     "); the file stays where it is");
      return line;
    }
  }
  // Has to run before the log text is built: it sets the outcome and may put its own reason in
  // front of line.why.
  MoveOut(run, setup, checked, area_work_dirs, *before, line);
  const std::string found = run.C(2) + "  " + name + run.C(3) + " (" + setup.upload_dir +
                            ") found by the sweep of the file area: " + run.C(8) +
                            VerdictWords(checked.verdict) + run.C(3) +
                            (line.why.empty() ? "" : " (" + line.why + ")");
  if (line.outcome == SweepOutcome::kMoved) {
    LogToSysOp(run, setup, found + ", moved to " + run.C(2) + line.where);
  } else {
    LogToSysOp(run, setup, found + ", it stays in " + run.C(2) + setup.upload_dir);
  }
  return line;
}

// The directory of a worker: one per live worker, whichever sweep it belongs to.
std::string PrivateDirPath(const std::string& start_dir, int n) {
  char name[16];
  // 7 gives "$SW007$". RunRescanWorker spells out the same pattern when it takes a directory, so
  // the two must be changed together or leftovers are no longer found.
  std::snprintf(name, sizeof name, "$SW%03d$", n);
  return InDir(start_dir, name);
}

// What killed workers left (their directories and the work directories in them) goes once no
// live worker holds it.
void RemoveLeftoverPrivateDirs(const RunServices& services, const std::string& start_dir) {
  RunContext run(services);
  run.StartDir = start_dir;
  for (int n = 0; n < kPrivateDirNames; ++n) {
    const std::string dir = PrivateDirPath(start_dir, n);
    // As in HeldByLiveRun, a name not in use is passed over first, because TryHold would create
    // it.
    if (!EntryExists(run, dir)) continue;
    dos::HeldDirectory leftover;
    dos::IoResult error = dos::kOk;
    // kLeftover means that the directory existed and nobody held it. A busy one belongs to a live
    // worker of another sweep in the same start directory and is left alone.
    if (leftover.TryHold(services.dos, dir, error) != dos::HoldOutcome::kLeftover) continue;
    // A work directory of a run that is gone is emptied when it is taken again.
    const std::string work = dir + "\\WORK";
    if (EntryExists(run, work)) {
      CreateWorkDir(run, work);
      RemoveWorkDir(run, work);
    }
    // DOS does not remove the current directory, so step out before the removal.
    services.dos.ChangeDirectory(start_dir);
    RemovePrivateDir(services.dos, leftover);
  }
}

// ---- the sweep --------------------------------------------------------------------------

struct Tally {
  // Number of files with a state line. Fewer than the DIR files list means that the sweep is not
  // finished.
  std::uint64_t lines = 0;
  std::uint64_t clean = 0;
  // Read by number elsewhere: 1 as virus, 2 as damaged, 3 as not verified. The order of the
  // CheckVerdict values therefore matters here. Slot 0 stays at zero, since clean files are not
  // moved.
  std::array<std::uint64_t, 4> moved{};  // by CheckVerdict
  std::uint64_t left = 0;
  // Counts the verdict whatever became of the file, so it overlaps with moved[3] and left and must
  // not be added to them.
  std::uint64_t unverified = 0;
  std::uint64_t absent = 0;
  std::uint64_t recent = 0;
  CheckVerdict worst = CheckVerdict::kClean;
  // Absent and recent files are not included, as nothing was checked for them. Files left because
  // of their name are part of `left` and do count.
  std::uint64_t Checked() const { return clean + moved[1] + moved[2] + moved[3] + left; }
  std::uint64_t Moved() const { return moved[1] + moved[2] + moved[3]; }
};

// Calls `each` with every whole line of the state file, one at a time.
template <typename Each>
void ForEachStateLine(const dos::Dos& machine, const std::string& path, const Each& each) {
  dos::TextFile file;
  // No state file is the normal start of a new sweep: there are just no lines to hand out.
  if (file.OpenRead(machine, path) != dos::kOk) return;
  std::string text;
  while (const std::optional<char> c = file.ReadChar()) {
    if (*c != '\n') {
      text += *c;
      continue;
    }
    // Lines are handed on at their newline, so a last one cut off by a killed worker is dropped. A
    // line that does not parse is skipped too.
    if (const std::optional<SweepLine> line = ParseSweepLine(text)) each(*line);
    text.clear();
  }
  file.Close();
}

// Adds up the state file instead of counters in memory, so the figures also cover files finished
// by an earlier, stopped run of the same sweep.
Tally TallyOf(const dos::Dos& machine, const std::string& path) {
  Tally tally;
  ForEachStateLine(machine, path, [&tally](const SweepLine& line) {
    ++tally.lines;
    switch (line.outcome) {
      case SweepOutcome::kClean:
        ++tally.clean;
        break;
      case SweepOutcome::kMoved:
        ++tally.moved[static_cast<std::size_t>(*line.verdict)];
        break;
      case SweepOutcome::kLeft:
        ++tally.left;
        break;
      case SweepOutcome::kAbsent:
        ++tally.absent;
        break;
      case SweepOutcome::kRecent:
        ++tally.recent;
        break;
    }
    if (line.verdict == CheckVerdict::kUnverified) ++tally.unverified;
    // Verdicts are compared by CheckSeverity, not by their enum values, whose order serves the
    // `moved` array.
    if (line.verdict && CheckSeverity(*line.verdict) > CheckSeverity(tally.worst)) {
      tally.worst = *line.verdict;
    }
  });
  return tally;
}

// The files of the areas in order, handed out a batch at a time to whichever worker asks.
class FileFeed {
 public:
  // Keeps references to the areas and the finished files, so both must outlive the feed; `done` is
  // not changed any more once workers are asking.
  FileFeed(const dos::Dos& machine, const std::vector<SweepArea>& areas, const SweepDone& done,
           std::size_t batch_files)
      : machine_(machine), areas_(areas), done_(done), batch_files_(batch_files) {}

  struct Batch {
    // Means something only when files is not empty; an empty batch tells the worker thread to end.
    std::size_t area = 0;
    std::vector<std::pair<std::uint64_t, std::string>> files;  // record, name
  };

  /// The next files of one area (none once every area is read); a DIR file that can no longer
  /// be opened ends its area and marks the feed failed.
  Batch Next() {
    // Held through the reading as well, because the threads share one open DIR file and one
    // position in it.
    std::lock_guard lock(mutex_);
    Batch batch;
    while (area_ < areas_.size()) {
      if (!dir_.IsOpen()) {
        if (dir_.Open(machine_, areas_[area_].dir_file, kDirRecordSize, dos::RecordAccess::kRead) !=
            dos::kOk) {
          failed_ = true;
          ++area_;
          continue;
        }
        // Records are numbered from 1, here as in CountListed; the state file identifies a file by
        // area, record and name.
        record_ = 1;
      }
      batch.area = area_;
      std::array<std::uint8_t, kDirRecordSize> raw{};
      // The size is tested before the read, so no record is read and then lost when the batch is
      // full. With batches of 2, five records go out as 1-2, 3-4 and 5.
      while (batch.files.size() < batch_files_ && dir_.Read(record_, raw) == dos::kOk) {
        const std::string name = FileNameOf(DecodeDirRecord(raw).Name.view());
        // Blank and finished records are skipped but still move the position on, so a resumed
        // sweep fills its batches with files that remain.
        if (!name.empty() && !done_.Has(area_, record_, name))
          batch.files.emplace_back(record_, name);
        ++record_;
      }
      // Returns with the DIR file still open and record_ at the next record, where the following
      // call goes on. A batch does not reach into the next area, since a worker is given a single
      // directory.
      if (!batch.files.empty()) return batch;
      dir_.Close();
      ++area_;
    }
    return batch;
  }

  bool Failed() {
    std::lock_guard lock(mutex_);
    return failed_;
  }

 private:
  // Guards the position (area_, dir_, record_) and failed_; the other members do not change after
  // construction.
  std::mutex mutex_;
  const dos::Dos& machine_;
  const std::vector<SweepArea>& areas_;
  const SweepDone& done_;
  const std::size_t batch_files_;
  std::size_t area_ = 0;
  dos::RecordFile dir_;
  std::uint64_t record_ = 1;
  bool failed_ = false;
};

// How many files the DIR files list, and how many of them a stopped sweep finished.
struct Listed {
  std::uint64_t files = 0;
  std::uint64_t done = 0;
};

// Skips the same blank names as FileFeed::Next. The two must agree, because the sweep counts as
// finished only when there are as many state lines as files counted here.
Listed CountListed(const dos::Dos& machine, const std::vector<SweepArea>& areas,
                   const SweepDone& done) {
  Listed listed;
  std::array<std::uint8_t, kDirRecordSize> raw{};
  for (std::size_t area = 0; area < areas.size(); ++area) {
    dos::RecordFile dir;
    if (dir.Open(machine, areas[area].dir_file, kDirRecordSize, dos::RecordAccess::kRead) !=
        dos::kOk) {
      // Such an area adds nothing to the count; the feed fails to open it too and marks the sweep
      // unfinished.
      continue;
    }
    for (std::uint64_t record = 1; dir.Read(record, raw) == dos::kOk; ++record) {
      const std::string name = FileNameOf(DecodeDirRecord(raw).Name.view());
      if (name.empty()) continue;
      ++listed.files;
      if (done.Has(area, record, name)) ++listed.done;
    }
    dir.Close();
  }
  return listed;
}

// Two units at most, cut off and not rounded: 3725000 ms gives "1 h 2 min", 75000 gives "1 min 15
// s" and 8460 gives "8.4 s".
std::string Duration(std::uint64_t ms) {
  const std::uint64_t seconds = ms / 1000;
  if (seconds >= 3600)
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
  if (seconds >= 60)
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  return std::to_string(seconds) + "." + std::to_string(ms / 100 % 10) + " s";
}

std::string ProgressText(std::uint64_t done, std::uint64_t total, std::uint64_t done_here,
                         std::uint64_t elapsed_ms) {
  std::string text = std::to_string(done) + " of " + std::to_string(total) + " files";
  if (done_here > 0 && elapsed_ms > 0) {
    const double rate = static_cast<double>(done_here) * 1000.0 / static_cast<double>(elapsed_ms);
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.1f", rate);
    text += ", " + std::string(figure) + " files/s";
    // The feed can hand out more files than were counted if a DIR file grew meanwhile; the limit
    // keeps the unsigned subtraction from wrapping to a huge number.
    const auto left_ms = static_cast<std::uint64_t>(
        static_cast<double>(total - std::min(done, total)) / rate * 1000.0);
    text += ", " + Duration(left_ms) + " left";
  }
  return text;
}

std::string Plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The counts cover the whole sweep, earlier runs included, but the time is that of this run alone,
// which the first line says when both differ.
void Report(const RescanOutput& output, const dos::Dos& machine, const std::string& state_path,
            const std::vector<SweepArea>& areas, const Listed& listed, const Tally& tally,
            std::uint64_t elapsed_ms, std::int64_t settle_seconds) {
  const CheckOutput& out = output.out;
  out("Sweep of " + Plural(areas.size(), "area", "areas") + ": " +
      Plural(listed.files, "file", "files") + " listed, " + std::to_string(tally.Checked()) +
      " checked, in " + Duration(elapsed_ms) +
      (listed.done > 0 ? " (this run; it went on from an earlier one)" : ""));
  out("  clean:        " + std::to_string(tally.clean));
  out("  moved:        " + std::to_string(tally.Moved()) + " (virus " +
      std::to_string(tally.moved[1]) + " to VirusDir, damaged " + std::to_string(tally.moved[2]) +
      " to BadCrcDir, not verified " + std::to_string(tally.moved[3]) + " to the hold directory)");
  out("  not verified: " + std::to_string(tally.unverified));
  out("  left in place although not clean: " + std::to_string(tally.left));
  out("  listed, but not in the directory: " + std::to_string(tally.absent));
  out("  changed in the last " + Duration(static_cast<std::uint64_t>(settle_seconds) * 1000) +
      ", left for the next sweep (an upload run may be working on them): " +
      std::to_string(tally.recent));
  // Reads the state file a second time for the single files, so that no list of them has to be
  // kept in memory however large the areas are.
  ForEachStateLine(machine, state_path, [&](const SweepLine& line) {
    if (line.outcome != SweepOutcome::kMoved && line.outcome != SweepOutcome::kLeft) return;
    // The index comes from a file, so it is limited to the last area instead of reading past the
    // list. The command parser ensures that there is at least one area.
    const std::string file = areas[std::min(line.area, areas.size() - 1)].upload_dir + line.name;
    std::string text = "  " + VerdictWords(*line.verdict) + ": " + file;
    text += line.outcome == SweepOutcome::kMoved ? " moved to " + line.where : " left in place";
    if (!line.why.empty()) text += " (" + line.why + ")";
    out(text);
  });
  out("The uploader of a file is not known to a sweep: nobody was penalised, and nothing was "
      "converted, commented or listed anew.");
}

// Accepts a host path as well as a DOS path and adds the trailing backslash that the later joining
// with file names relies on. A host path outside the mapped drives stays as given, apart from that
// backslash.
std::string DosFormOfDir(const dos::Dos& machine, std::string dir) {
  if (!dir.empty() && dir[0] == '/') {
    if (const std::optional<std::string> dos_form = machine.Drives().DosFormOf(dir))
      dir = *dos_form;
  }
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  return dir;
}

}  // namespace

std::optional<RescanRequest> ParseRescanCommand(const std::vector<std::string>& params,
                                                std::string& error) {
  RescanRequest request;
  std::vector<std::string> rest;
  for (std::size_t i = 1; i < params.size(); ++i) {
    const std::string& param = params[i];
    // Options are recognised only before the first directory; after it, even "--jobs" is taken as
    // a path. A parameter with a single dash is a path anywhere.
    if (rest.empty() && param == "--jobs") {
      int jobs = 0;
      const std::string text = i + 1 < params.size() ? params[i + 1] : "";
      const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), jobs);
      // An absent value arrives as empty text and is refused like "0", "8x" or "300". The parse
      // must reach the end of the text to count as a number.
      if (text.empty() || failed != std::errc{} || end != text.data() + text.size() || jobs < 1 ||
          jobs > kMostJobs) {
        error = "--jobs needs a number of workers from 1 to " + std::to_string(kMostJobs);
        return std::nullopt;
      }
      request.jobs = static_cast<unsigned>(jobs);
      ++i;
    } else if (rest.empty() && param.size() > 1 && param.rfind("--", 0) == 0) {
      error = "unknown option " + param;
      return std::nullopt;
    } else {
      rest.push_back(param);
    }
  }
  if (rest.empty()) {
    error = "no UPLOAD_DIR DIR_FILE to sweep";
    return std::nullopt;
  }
  // Pairs begin at even positions, so with an odd count the last parameter is a directory without
  // its DIR file.
  if (rest.size() % 2 != 0) {
    error = "UPLOAD_DIR " + rest.back() + " has no DIR_FILE";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < rest.size(); i += 2) {
    if (rest[i].empty() || rest[i + 1].empty()) {
      error = "an empty UPLOAD_DIR or DIR_FILE";
      return std::nullopt;
    }
    request.areas.push_back({rest[i], rest[i + 1]});
  }
  return request;
}

// A finished sweep has seen each area whole: the index forgets the files gone from them (a
// place it cannot look at is kept). Said on stdout and in the log.
void ForgetGoneFiles(RunContext& run, const std::vector<SweepArea>& areas,
                     const RescanOutput& output) {
  if (!DuplicatesHeld(run.env)) return;
  const std::optional<std::string> where = ContentIndexPath(run.env, run.dos, run.StartDir.view());
  std::string error = "it is no absolute host path, or cannot be reached";
  std::optional<ContentIndex> index;
  if (where) index = ContentIndex::Open(*where, ContentIndex::Access::kReadWrite, error);
  std::size_t forgotten = 0;
  for (const SweepArea& area : areas) {
    const std::optional<std::string> host = AreaHostDir(run.dos, area.upload_dir);
    // Resetting the index further down marks a failure, so one branch after the loop reports both
    // an index that did not open and one that could not be updated.
    if (!index || !host) break;
    const std::optional<std::size_t> gone = index->ForgetGone(
        *host, [](const IndexEntry& entry) { return LookAtEntryFile(entry) != FileState::kGone; },
        error);
    if (!gone) {
      index.reset();
      break;
    }
    forgotten += *gone;
  }
  const std::string path = where.value_or(run.env.Get("KELVANE_INDEX").value_or(""));
  if (!index) {
    output.out("The content index " + path + " could not be brought up to date: " + error);
    LogLine(run, run.C(7) + "  Content index " + run.C(2) + path + run.C(7) + " " + error);
    return;
  }
  output.out("Content index " + path + ": " + Plural(forgotten, "entry", "entries") +
             " of files gone from the areas removed");
}

// Everything that can refuse the command is tried before the lock is taken, so a refusal leaves no
// lock or state file. After the workers end, the totals, report, exit code and clean-up follow in
// that order.
int RunRescanCommand(const RunServices& services, const std::string& program,
                     const std::vector<std::string>& params, const RescanOutput& output) {
  std::string error;
  const std::optional<RescanRequest> request = ParseRescanCommand(params, error);
  if (!request) {
    output.err("kelvn690: " + error);
    output.err(kRescanUsage);
    return kRescanUsageExitCode;
  }
  const std::uint64_t started_ms = services.clock.NowMs();
  const std::string start_dir = services.dos.CurrentDirectory();
  RunContext setup(services);
  setup.StartDir = start_dir;
  std::vector<SweepArea> areas;
  try {
    LoadConfigFile(setup);
    ApplyColourSwitch(setup);
    // Only an @ in a DIR file name needs the directory from STATUS.DAT, so other sweeps run
    // without reading it.
    const bool in_gfiles = std::any_of(
        request->areas.begin(), request->areas.end(),
        [](const SweepArea& area) { return area.dir_file.find('@') != std::string::npos; });
    if (in_gfiles) ReadGfilesDir(setup);
  } catch (const ProcessEnd& end) {
    output.err("kelvn690: KELVN690.DAT (or STATUS.DAT for an @ DIR file) could not be read from " +
               start_dir + "; see KELVANE.ERR there. Nothing was swept.");
    return end.code;
  }
  for (const SweepArea& given : request->areas) {
    // The fields of `setup` serve as a workplace here: each pair goes in as given, is brought to
    // its final form and is copied out to `areas`.
    setup.UploadDir = DosFormOfDir(services.dos, given.upload_dir);
    setup.DirFilePath = given.dir_file;
    UpperCasePaths(setup);
    ResolveDirFilePath(setup);
    areas.push_back({setup.UploadDir.str(), setup.DirFilePath.str()});
    // Each DIR file is opened once as a trial, so one wrong path refuses the whole command before
    // any file has been touched.
    dos::RecordFile dir;
    const dos::IoResult opened =
        dir.Open(services.dos, setup.DirFilePath.str(), kDirRecordSize, dos::RecordAccess::kRead);
    if (opened != dos::kOk) {
      output.err("kelvn690: the DIR file " + setup.DirFilePath.str() +
                 " cannot be opened (DOS error " + DecimalText(opened) + "). Nothing was swept.");
      return 2;
    }
  }

  // One sweep of these areas at a time: the lock is a held directory, gone with its process.
  const std::string base = InDir(start_dir, SweepStateName(areas));
  const std::string state_path = base + ".SWP";
  dos::HeldDirectory lock;
  dos::IoResult lock_error = dos::kOk;
  const dos::HoldOutcome locked = lock.TryHold(services.dos, base + ".LCK", lock_error);
  if (locked == dos::HoldOutcome::kBusy) {
    output.err("kelvn690: another sweep of these areas is running (it holds " + base +
               ".LCK); this one does nothing. Wait for it to end.");
    return kRescanBusyExitCode;
  }
  // kLeftover is as good as kMade: the lock of a sweep that died is taken over.
  if (locked != dos::HoldOutcome::kMade && locked != dos::HoldOutcome::kLeftover) {
    output.err("kelvn690: the sweep's lock " + base + ".LCK cannot be made in " + start_dir +
               ". Nothing was swept.");
    return kRescanBusyExitCode;
  }

  UpperCasePaths(setup);
  // Done before any worker starts, since the workers write to the same log.
  CreateLogFileIfMissing(setup);

  // Read after the lock is held, so no other sweep of these areas is still adding lines.
  SweepDone done(areas.size());
  ForEachStateLine(services.dos, state_path, [&done](const SweepLine& line) { done.Add(line); });
  const Listed listed = CountListed(services.dos, areas, done);

  // The system may report 0 processors when it does not know, and at least one worker is needed.
  const unsigned jobs =
      request->jobs != 0 ? request->jobs : std::max(1u, std::thread::hardware_concurrency());
  const dos::Resolved start_host = services.dos.ResolvePath(start_dir, dos::PathUse::kExisting);
  const std::vector<std::string> environment = services.env.Envp();
  // Aims at about four batches per job, so one slow batch leaves little idle time at the end. 800
  // files left and 8 jobs give 800 / 32 = 25 per batch, if the upper limit allows; 10 files left
  // give 0, raised to 1.
  const std::size_t batch_files =
      std::clamp<std::size_t>(static_cast<std::size_t>((listed.files - listed.done) / (jobs * 4u)),
                              1, kRescanMostBatchFiles);
  FileFeed feed(services.dos, areas, done, batch_files);
  // Guards the four variables below while the threads run. After the joins they are read without
  // it.
  std::mutex progress_mutex;
  std::uint64_t finished_here = 0;
  std::uint64_t last_drawn_ms = 0;
  bool worker_failed = false;
  bool no_scanner = false;
  // Called with progress_mutex held, or before the threads exist. `force` skips the waiting time
  // so that the first text appears at once.
  const auto draw = [&](bool force) {
    if (!output.progress) return;
    const std::uint64_t now = services.clock.NowMs();
    if (!force && now - last_drawn_ms < kProgressEveryMs) return;
    last_drawn_ms = now;
    output.progress(
        ProgressText(listed.done + finished_here, listed.files, finished_here, now - started_ms));
  };
  draw(true);

  // One thread's loop: take a batch, run a worker process on it, wait, note how it ended. A thread
  // has one worker at a time, so the number of threads limits the number of processes.
  const auto work = [&]() {
    while (!dos::TerminationRequested()) {
      {
        std::lock_guard lock(progress_mutex);
        // Asked before each batch. Workers already running are not stopped by this; each one meets
        // the silent scanner on its own.
        if (no_scanner) return;
      }
      const FileFeed::Batch batch = feed.Next();
      if (batch.files.empty()) return;
      dos::ChildSpec spec;
      spec.program = program;
      // The worker reads these by position, after its program name, so the order must match
      // RunRescanWorker.
      spec.arguments = {"kelvn690",
                        std::string(kRescanWorkerOption),
                        std::to_string(batch.area),
                        areas[batch.area].upload_dir,
                        areas[batch.area].dir_file,
                        state_path};
      for (const auto& [record, name] : batch.files) {
        // Sent as "12:GAMES.ZIP"; the worker splits at the first colon and needs the record number
        // for its state line.
        spec.arguments.push_back(std::to_string(record) + ":" + name);
      }
      spec.environment = environment;
      // A worker takes its current directory as the place of KELVN690.DAT and of its own
      // directory.
      spec.cwd = start_host.host_path;
      // A worker says nothing unless something is wrong; then it says it where the SysOp looks.
      spec.output = dos::ChildStdout::kDescriptor;
      spec.output_fd = 2;
      dos::ChildProcess child = dos::ChildProcess::Start(spec);
      dos::ChildWait how;
      // Lets the wait notice a request to stop while the worker is still busy.
      how.watcher = [] { return dos::TerminationRequested(); };
      const dos::ChildEnd end = child.Wait(how);
      std::lock_guard lock(progress_mutex);
      if (end.ending == dos::ChildEnding::kExited && end.exit_code == kNoScannerExitCode) {
        no_scanner = true;
      } else if (end.ending != dos::ChildEnding::kExited || end.exit_code != 0) {
        worker_failed = true;
      }
      // Counts the whole batch even if the worker broke off. This feeds the progress text alone;
      // the final figures come from the state file.
      finished_here += batch.files.size();
      draw(false);
    }
  };
  std::vector<std::thread> workers;
  for (unsigned n = 0; n < jobs; ++n) workers.emplace_back(work);
  // The threads use this function's variables by reference and the workers write the state file,
  // so nothing below may begin earlier.
  for (std::thread& worker : workers) worker.join();
  if (output.progress) output.progress("");

  const Tally tally = TallyOf(services.dos, state_path);
  const std::uint64_t elapsed_ms = services.clock.NowMs() - started_ms;
  const std::int64_t settle_seconds = SettleSeconds(services.env);
  Report(output, services.dos, state_path, areas, listed, tally, elapsed_ms, settle_seconds);

  const bool stopped = dos::TerminationRequested();
  // The last condition catches files without a state line for whatever reason: 498 lines for 500
  // listed files is unfinished although no worker complained.
  const bool unfinished =
      stopped || worker_failed || no_scanner || feed.Failed() || tally.lines < listed.files;
  LogLine(setup, setup.C(5) + "  Sweep of " + Plural(areas.size(), "file area", "file areas") +
                     setup.C(3) + ": " + std::to_string(tally.Checked()) + " checked, " +
                     std::to_string(tally.clean) + " clean, " + std::to_string(tally.Moved()) +
                     " moved (virus " + std::to_string(tally.moved[1]) + ", damaged " +
                     std::to_string(tally.moved[2]) + ", not verified " +
                     std::to_string(tally.moved[3]) + "), " + std::to_string(tally.left) +
                     " left in place, in " + Duration(elapsed_ms) +
                     (unfinished ? ", not finished" : ""));
  int code = CheckExitCode(tally.worst);
  if (unfinished) {
    const std::string why = stopped      ? "it was stopped"
                            : no_scanner ? "the virus scanner gives no verdict; see above"
                                         : "a worker failed; see above";
    output.out("The sweep is not finished (" + why + "): " + std::to_string(tally.lines) + " of " +
               std::to_string(listed.files) +
               " files are done. The same command goes on where it stopped.");
    // An unfinished sweep does not end with 0, even if everything so far was clean. A verdict that
    // ranks above "not verified" keeps its own code, so a virus already found still shows.
    code = CheckSeverity(tally.worst) > CheckSeverity(CheckVerdict::kUnverified)
               ? code
               : kUnverifiedExitCode;
  } else {
    // Erased only here: an unfinished sweep needs it to go on, while after a finished one the same
    // command must check every file afresh.
    services.dos.Erase(state_path);
    ForgetGoneFiles(setup, areas, output);
  }
  RemoveLeftoverPrivateDirs(services, start_dir);
  // Given up last, so that another sweep of these areas cannot start while the state file and the
  // leftovers are being dealt with.
  lock.RemoveAndRelease();
  return code;
}

// Checks one batch in a process of its own. Returns 0 when each file got its state line or a stop
// was requested; any other code makes the parent call the sweep unfinished, and kNoScannerExitCode
// also ends the handing out.
int RunRescanWorker(const RunServices& services, const std::vector<std::string>& params,
                    const CheckOutput& err) {
  // kRescanWorkerOption AREA UPLOAD_DIR DIR_FILE STATE RECORD:NAME...
  if (params.size() < 6) {
    err("kelvn690: " + std::string(kRescanWorkerOption) + " is started by --rescan only");
    return kRescanUsageExitCode;
  }
  WorkerSetUp setup;
  const std::string& area_text = params[1];
  const auto [area_end, area_error] =
      std::from_chars(area_text.data(), area_text.data() + area_text.size(), setup.area);
  if (area_error != std::errc{} || area_end != area_text.data() + area_text.size()) {
    err("kelvn690: " + std::string(kRescanWorkerOption) + " is started by --rescan only");
    return kRescanUsageExitCode;
  }
  setup.upload_dir = params[2];
  setup.dir_file = params[3];
  const std::string state_path = params[4];
  const std::string start_dir = services.dos.CurrentDirectory();
  {
    RunContext config_run(services);
    config_run.StartDir = start_dir;
    try {
      LoadConfigFile(config_run);
    } catch (const ProcessEnd& end) {
      err("kelvn690: the sweep's worker could not read KELVN690.DAT in " + start_dir);
      return end.code;
    }
    // The settings are copied before the paths are upper-cased, as SweepFile does that on its own
    // copy; the log path is taken afterwards because it is used directly.
    setup.config = config_run.cfg;
    setup.hold_dir = HoldDirectory(config_run);
    UpperCasePaths(config_run);
    setup.sysop_log = config_run.cfg.LogFile.str();
  }
  setup.settle_seconds = SettleSeconds(services.env);

  // The worker's own directory beside KELVN690.DAT: its work directory, never an upload run's.
  dos::HeldDirectory private_dir;
  // Takes the lowest number nobody holds: with 000 and 001 busy it gets $SW002$. A directory left
  // by a killed worker is used again.
  for (int n = 0; n < kPrivateDirNames && !private_dir.IsHeld(); ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "$SW%03d$", n);
    dos::IoResult error = dos::kOk;
    const dos::HoldOutcome outcome =
        private_dir.TryHold(services.dos, InDir(start_dir, name), error);
    if (outcome != dos::HoldOutcome::kMade && outcome != dos::HoldOutcome::kLeftover) {
      // Clears the failed attempt so that the same object can try the next number.
      private_dir.Release();
    }
  }
  if (!private_dir.IsHeld()) {
    err("kelvn690: the sweep's worker found no directory of its own in " + start_dir);
    return kUnverifiedExitCode;
  }
  setup.private_dir = private_dir.DosPath();

  int code = 0;
  std::vector<std::pair<std::uint64_t, std::string>> files;
  for (std::size_t i = 5; i < params.size(); ++i) {
    const std::string& entry = params[i];
    const std::size_t colon = entry.find(':');
    std::uint64_t record = 0;
    // Without a colon the range is empty and the parse fails, so such an entry is refused by the
    // same test as one with a bad number.
    const char* const digits_end = entry.data() + (colon == std::string::npos ? 0 : colon);
    const auto [end, failed] = std::from_chars(entry.data(), digits_end, record);
    if (colon == std::string::npos || failed != std::errc{} || end != digits_end) {
      // The other files of the batch are still checked; the code tells the parent that something
      // is wrong.
      code = kRescanUsageExitCode;
      continue;
    }
    files.emplace_back(record, entry.substr(colon + 1));
  }
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.second);
  const std::map<std::string, int> folding = FoldingCounts(services.dos, setup.upload_dir, names);
  IndexFill fill;
  OpenIndexFill(services, start_dir, fill);
  for (const auto& [record, name] : files) {
    // A stop takes effect between files. The rest of the batch gets no state lines, so the next
    // run hands those files out again.
    if (dos::TerminationRequested()) break;
    std::optional<std::string> scanner_failure;
    const SweepLine line = SweepFile(services, setup, fill, record, name,
                                     folding.at(DosFolded(name)), scanner_failure);
    if (scanner_failure) {
      // Not done: the file and the rest of the batch are checked when the sweep goes on.
      err("kelvn690: the virus scanner gives no verdict (" + *scanner_failure + "); " +
          setup.upload_dir + name + " and the files after it stay where they are, unchecked");
      code = kNoScannerExitCode;
      break;
    }
    // Opened and closed for each file, so a killed worker loses at most the line of the file in
    // hand, not those of the files before it.
    dos::TextFile state;
    dos::FileCreated created = dos::FileCreated::kNo;
    dos::IoResult written = state.AppendOrCreate(services.dos, state_path, created);
    if (written == dos::kOk) {
      state.WriteLine(SweepLineText(line));
      // WriteLine's result is not looked at, so a failed write has to show in the result of Close.
      written = state.Close();
    }
    if (written != dos::kOk) {
      err("kelvn690: the sweep's state " + state_path + " cannot be written (error " +
          DecimalText(written) + ")");
      // The file itself is dealt with and the loop goes on, but without its line the parent counts
      // the sweep as unfinished.
      code = kUnverifiedExitCode;
    }
  }
  // SweepFile made the worker's directory the current one, and it has to be left before it can be
  // removed.
  services.dos.ChangeDirectory(start_dir);
  RemovePrivateDir(services.dos, private_dir);
  return code;
}

}  // namespace kelvane::scanner
