/*
 * Runs the checks of an upload on files named on a command line and turns the outcome into a
 * report line or JSON object per file and one exit code. RunCheckCommand parses the parameters and
 * makes the host services, CheckFiles goes through the files and keeps the worst verdict, and
 * CheckFile builds the drives, the private directory and the run for one file. RunUploadChecks
 * then drives the stages, while the watcher from RecordProgramsInto collects program ends and
 * report facts in a CheckProgramLog that ReadOutcome reads afterwards. The order at the end
 * matters: the verdict is read first, a file that is not clean is moved to the hold directory
 * next, and the private directory goes last. A verdict starts as unverified and becomes clean only
 * when a scan finished clean and no earlier case applied.
 */
#include "scanner/driver/check.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "common/pascal.h"
#include "platform/dos/attributes.h"
#include "platform/dos/dos.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/files.h"
#include "platform/dos/find.h"
#include "platform/dos/held_directory.h"
#include "platform/dos/termination.h"
#include "platform/host/program_files.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/screen.h"
#include "scanner/checks/archive_check.h"
#include "scanner/checks/extraction.h"
#include "scanner/checks/nested_scan.h"
#include "scanner/checks/virus_scan.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/archive_kind.h"
#include "scanner/core/content_index.h"
#include "scanner/core/hold.h"
#include "scanner/core/process_end.h"
#include "scanner/core/program_runner.h"
#include "scanner/core/upload_files.h"
#include "scanner/core/work_dirs.h"
#include "scanner/driver/run_driver.h"
#include "scanner/remote/serial_driver.h"

namespace kelvane::scanner {
namespace {

constexpr std::string_view kCheckUsage =
    "Usage: kelvn690 --check [--json] [--hold DIR] FILE...\n"
    "Exit codes: 0 every file clean, 1 a virus, 2 damaged, 3 not verified (the worst file: a\n"
    "virus before not verified before damaged); 64 for a wrong command line.\n";

// Names tried for the private directory before the check gives up on TMPDIR.
constexpr int kPrivateDirAttempts = 64;

// The upload name rules of the board hold here too: the name goes into the archivers' command
// tails, where a blank would split it into another file's name.
bool IsBareFileName(std::string_view name) {
  // An empty name comes from a path that ends in a slash, such as "/in/", so a directory spelled
  // that way is refused here too.
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // Where char is signed, a byte from 0x80 up would be negative and fall under the test for
    // control characters. The cast lets names with such bytes through.
    const auto byte = static_cast<unsigned char>(c);
    if (c == ':' || c == '\\' || c == '/' || c == ' ' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// Fills the text from the right, one hex digit for each four bits, and pads with zeros. Higher
// digits that do not fit are dropped: 0x1ABCDEF with 6 digits gives "ABCDEF", and 0x2F gives
// "00002F".
std::string Hex(std::uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) {
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  }
  return text;
}

// A host path split into its directory and its name; the name as given, never folded.
struct HostFile {
  std::string dir;
  std::string name;
};

HostFile SplitHostPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // A bare "a.zip" gives "." and "a.zip". On the next line "/a.zip" keeps "/" as its directory,
  // because cutting at the slash would leave an empty one, and "/in/a.zip" gives "/in" and
  // "a.zip".
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The drive map of one check: the file's directory, TMPDIR for the private directory, the
// hold directory and the stand-ins each as a drive of its own, over the board's drives when
// KELVANE_PATH names the stand-ins in their terms.
struct CheckDrives {
  dos::DriveMap map;
  char file_drive = 0;
  char temp_drive = 0;
  char hold_drive = 0;
  char stand_ins_drive = 0;
  std::string spec;  ///< KELVANE_DRIVES for the programs the checks start

  // Maps the root to the first free letter from C on and returns that letter, or 0 when no letter
  // is free or the map refuses the root. A, B and letters already mapped are not handed out, so
  // drives taken over from the environment keep their meaning. Callers must test for 0 before they
  // build a DOS path from the result.
  char Add(std::string_view host_root) {
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
      if (!map.IsMapped(letter)) return map.Map(letter, host_root) ? letter : 0;
    }
    return 0;
  }
};

// The map as KELVANE_DRIVES spells it; nullopt when a root cannot be spelled so (a ';' or an
// '=' in it), since the programs would then see other directories than the check.
std::optional<std::string> DrivesSpec(const dos::DriveMap& map) {
  std::string spec;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::optional<std::string> root = map.HostRootOf(letter);
    if (!root) continue;
    if (root->find_first_of(";=") != std::string::npos) return std::nullopt;
    if (!spec.empty()) spec += ';';
    // Entries stand in letter order, for example "C=/in;D=/tmp".
    spec += std::string(1, letter) + "=" + *root;
  }
  // The text is parsed back and compared letter by letter, unmapped letters included. A root that
  // changes on the way through the text makes the whole map unusable instead of sending the
  // programs to another directory.
  const std::optional<dos::DriveMap> back = dos::DriveMap::Parse(spec);
  if (!back) return std::nullopt;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (back->HostRootOf(letter) != map.HostRootOf(letter)) return std::nullopt;
  }
  return spec;
}

std::string EndedText(const ProgramEnd& end) {
  // The DOS error is looked at first: with one set, the program did not start, and the end kind
  // and exit code are not consulted.
  if (end.exec.dos_error != 0)
    return "not started (DOS error " + DecimalText(end.exec.dos_error) + ")";
  switch (end.exec.kind) {
    case 0:
      return "exit " + DecimalText(end.exec.code);
    case 1:
      return "interrupted";
    default:
      return "ended abnormally (kind " + DecimalText(end.exec.kind) + ")";
  }
}

// How far the checks of a file got before they ended.
enum class Reached { kStart, kCrcTest, kAfterCrcTest };

// Reads a member's size from a report field. The whole text must be a number that fits: "120"
// gives 120, while an empty text, "12x" or a number too large for 64 bits gives 0, so a bad field
// costs the size but not the member.
std::int64_t SizeField(const std::string& text) {
  std::int64_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  return error == std::errc{} && end == text.data() + text.size() ? size : 0;
}

// The file copied into the hold directory with its note, then wiped: the copy must be whole
// and the note written before the file goes.
void MoveToHold(RunContext& run, const CheckDrives& drives, const std::string& host_dir,
                CheckedFile& checked) {
  // Without a DOS name for that very file, copying and wiping by name could hit another file, so
  // nothing is touched and the reason is recorded.
  if (run.UploadIdentity == RunContext::Identity::kUnreachable) {
    checked.hold_failure = "no DOS name reaches that very file";
    return;
  }
  const std::string dir(1, drives.hold_drive);
  const std::string hold_dir = dir + ":";
  std::string destination = QuarantinePath(run, hold_dir, run.UploadName.str());
  if (!CopyToQuarantine(run, hold_dir, destination)) {
    checked.hold_failure = "it could not be copied into the hold directory";
    return;
  }
  HoldNote note;
  note.time = NoteTime(run.clock);
  note.upload_dir = host_dir + "/";
  // At this point checked.file is still the path handed to CheckFile; CheckFiles puts back the
  // spelling of the command line later. Without a slash, npos + 1 wraps to 0 and the whole text is
  // taken.
  note.uploaded_as = checked.file.substr(checked.file.find_last_of('/') + 1);
  note.reasons = checked.reasons;
  for (const CheckFinding& finding : checked.findings) {
    note.reasons.push_back("Virus found: " + finding.signature +
                           (finding.member.empty() ? "" : " in " + finding.member));
  }
  // A copy without a note is not left behind: it is erased again and the file stays where it was.
  // For that the wipe below must come after this step.
  if (!WriteNoteFile(run, destination, note, NoteWrite::kNew)) {
    run.dos.Erase(destination);
    checked.hold_failure = "its note could not be written in the hold directory";
    return;
  }
  WipeFile(run, run.UploadPath());
  std::uint8_t attributes = 0;
  // Reading the attributes serves as a test of existence. Success means the file is still there
  // after the wipe, so the report gets both the place of the copy and this failure.
  if (run.dos.GetAttributes(run.UploadPath(), attributes) == dos::kOk) {
    checked.hold_failure = "a copy is in the hold directory, but the file could not be deleted";
  }
  // The report names the host path of the copy, and falls back to the DOS path when that cannot be
  // resolved.
  const dos::Resolved held = run.dos.ResolvePath(destination, dos::PathUse::kExisting);
  checked.held_as = held.error == dos::kOk ? held.host_path : destination;
}

// A finding's path as the scanner printed it (a host path) named as the member it is: the
// file itself, or what the extraction placed in the work directory under its stored path.
std::string MemberOfFinding(const std::string& found_path, const std::string& file_host_path,
                            const std::string& work_host_prefix,
                            const std::vector<ToolFact>& facts) {
  // An empty member stands for the checked file itself; CheckLine then leaves out the "in ..."
  // part and CheckJson writes null.
  if (found_path == file_host_path) return "";
  // rfind from position 0 is a test for the prefix. A path outside the work directory is reported
  // as the scanner printed it.
  if (found_path.rfind(work_host_prefix, 0) != 0) return found_path;
  const std::string placed = found_path.substr(work_host_prefix.size());
  // Only the last part of the placed path is compared with the name in the MEMBER facts. With the
  // prefix "/tmp/KC1/WORK/", a finding "/tmp/KC1/WORK/A.TXT" and a fact whose fields are
  // "docs/a.txt", "A.TXT" and "120", the result is "docs/a.txt". Without a matching fact the
  // placed path is returned.
  const std::string last = placed.substr(placed.find_last_of('/') + 1);
  for (const ToolFact& fact : facts) {
    if (fact.kind == "MEMBER" && fact.fields.size() >= 2 && fact.fields[1] == last) {
      return fact.fields[0];
    }
  }
  return placed;
}

// Reads the verdict and the facts of a finished check.
void ReadOutcome(RunContext& run, Reached reached, const CheckProgramLog& log, CheckedFile& checked,
                 const std::string& file_host_path, const std::string& work_host_prefix) {
  // Facts with too few fields are passed over. A finding is matched against the complete list of
  // facts, so it gets its stored path even when the MEMBER fact stands later in the log. Scanners
  // are listed once each, in the order they first reported.
  for (const ToolFact& fact : log.facts) {
    if (fact.kind == "MEMBER" && fact.fields.size() >= 3) {
      checked.members.push_back({fact.fields[0], SizeField(fact.fields[2])});
    } else if (fact.kind == "FOUND" && fact.fields.size() >= 2) {
      checked.findings.push_back(
          {MemberOfFinding(fact.fields[0], file_host_path, work_host_prefix, log.facts),
           fact.fields[1]});
    } else if (fact.kind == "SCANNER" && !fact.fields.empty() &&
               std::find(checked.scanners.begin(), checked.scanners.end(), fact.fields[0]) ==
                   checked.scanners.end()) {
      checked.scanners.push_back(fact.fields[0]);
    }
  }
  checked.programs = log.programs;
  // The verdict rests on the run's flag, not on the FOUND facts, so a virus can be reported with
  // no findings listed. It is tested first so that a later failure or an unfinished scan cannot
  // hide it.
  if (run.VirusFound) {
    checked.verdict = CheckVerdict::kVirus;
    return;
  }
  // RunUploadChecks leaves this stage set only when TestArchiveCrc ended the run by throwing. The
  // file counts as damaged if that test also cleared RunOk and did not mark the run unverified; a
  // test that could not be carried out falls through to the next case.
  if (!run.Unverified && reached == Reached::kCrcTest && !run.RunOk) {
    checked.verdict = CheckVerdict::kDamaged;
    const std::string why = ReasonsOf(log.facts, "DAMAGED");
    checked.reasons.push_back(why.empty() ? "the archive's test found it damaged" : why);
    return;
  }
  // Fail closed: an early end anywhere else lands here because no scan finished clean. The causes
  // the run collected become the reasons, and a reason is made up from the scan's exit code when
  // there are none, so the report is not left without one.
  if (run.Unverified || !run.ScanFinishedClean) {
    checked.verdict = CheckVerdict::kUnverified;
    checked.reasons = run.UnverifiedCauses;
    if (checked.reasons.empty()) {
      checked.reasons.push_back(run.ScanExitCode == 2 ? "the file was not found"
                                                      : "no scan of the file was finished");
    }
    return;
  }
  checked.verdict = CheckVerdict::kClean;
}

void SetUpCheckRun(RunContext& run, const std::string& private_dir, char file_drive,
                   const std::string& name) {
  // The run is given its own directories before the first stage starts. UpperCasePaths comes last
  // because it works on the paths set here, and ApplyColourSwitch follows the setting of
  // ColourCodes.
  run.Mode = RunMode::kCheck;
  run.StartDir = private_dir;
  // Nobody is on a line: a local run, so that no stage waits for a carrier that was never there.
  run.TransferSpeed = "0";
  ReadDate(run);
  // The checks of an upload with nothing left out; everything they write stays in the
  // private directory.
  run.cfg.CrcCheck = true;
  run.cfg.NestingSearch = true;
  run.cfg.ColourCodes = 'N';
  run.cfg.BbsPath = private_dir;
  run.cfg.GfilesDir = private_dir;
  run.cfg.LogFile = private_dir + "\\CHECK.LOG";
  run.cfg.WorkDir = private_dir + "\\WORK";
  run.cfg.ConvertWorkDir = private_dir + "\\CVT";
  run.cfg.VirusDir = private_dir + "\\VIRUS";
  run.cfg.BadCrcDir = private_dir + "\\BADCRC";
  ApplyColourSwitch(run);
  run.UploadDir = std::string(1, file_drive) + ":\\";
  run.UploadName = name;
  run.OriginalUploadName = name;
  run.UploadNameAsPassed = name;
  UpperCasePaths(run);
}

// The result for a file that is given up before the checks run. It carries one reason and no
// members, programs or scanners, and CheckFile returns it without trying to move the file to the
// hold directory.
CheckedFile Unverified(const std::string& file, std::string reason) {
  CheckedFile checked;
  checked.file = file;
  checked.kind = "unknown";
  checked.verdict = CheckVerdict::kUnverified;
  checked.reasons.push_back(std::move(reason));
  return checked;
}

// A relative FILE names a path below the working directory the check was started in; it is
// made absolute before any check moves the host working directory.
std::string AbsoluteHostPath(const std::string& path, const std::optional<std::string>& cwd) {
  if (!path.empty() && path[0] == '/') return path;
  if (!cwd) return path;
  // With "/srv" as the working directory "a.zip" becomes "/srv/a.zip"; with "/" it becomes
  // "/a.zip", without a second slash. When the working directory is not known the path stays as
  // given.
  return *cwd + (cwd->back() == '/' ? "" : "/") + path;
}

std::optional<std::string> HostWorkingDirectory() {
  dos::DriveMap whole;
  // With the host root as drive C, a current directory anywhere on the host has a DOS path, which
  // is then resolved back to its host spelling.
  whole.Map('C', "/");
  const dos::Dos here = dos::Dos::FromHost(whole);
  const dos::Resolved resolved = here.ResolvePath(here.CurrentDirectory(), dos::PathUse::kExisting);
  if (resolved.error != dos::kOk) return std::nullopt;
  return resolved.host_path;
}

}  // namespace

void RemovePrivateDir(dos::Dos& machine, dos::HeldDirectory& private_dir) {
  // The names are collected first and erased afterwards, so that the search does not run over a
  // directory that changes under it. The search does not ask for directories: a work directory
  // must already have been removed by RemoveWorkDir. The hold is given up last, together with the
  // directory.
  const std::string dir = private_dir.DosPath();
  dos::FindSearch search;
  dos::SearchRec entry;
  std::vector<std::string> names;
  for (dos::IoResult result =
           search.First(machine, dir + "\\*.*", dos::kAttrArchive | dos::kAttrReadOnly, entry);
       result == dos::kOk; result = search.Next(entry)) {
    names.push_back(entry.name);
  }
  for (const std::string& name : names) machine.Erase(dir + "\\" + name);
  private_dir.RemoveAndRelease();
}

int CheckExitCode(CheckVerdict verdict) {
  switch (verdict) {
    case CheckVerdict::kClean:
      return 0;
    case CheckVerdict::kVirus:
      return 1;
    case CheckVerdict::kDamaged:
      return 2;
    case CheckVerdict::kUnverified:
      break;
  }
  return kUnverifiedExitCode;
}

// The ranking differs from the exit codes, so the worst file must be found by severity and not by
// the larger code. A damaged file (code 2) beside a virus (code 1) gives 1, and a damaged file
// beside an unverified one gives 3.
int CheckSeverity(CheckVerdict verdict) {
  switch (verdict) {
    case CheckVerdict::kClean:
      return 0;
    case CheckVerdict::kDamaged:
      return 1;
    case CheckVerdict::kUnverified:
      return 2;
    case CheckVerdict::kVirus:
      break;
  }
  return 3;
}

ProgramWatcher RecordProgramsInto(CheckProgramLog& log) {
  // The log is captured by reference and grows while the run goes on. Facts are appended in the
  // order the programs end, which is the order ReadOutcome reads them in.
  return [&log](std::string_view program, std::string_view, const ProgramEnd& end) {
    log.programs.push_back({UpperCase(program), EndedText(end), end.duration_ms});
    log.facts.insert(log.facts.end(), end.report.begin(), end.report.end());
  };
}

void RunUploadChecks(RunContext& run, const CheckProgramLog& log, const std::string& file_host_path,
                     const std::string& work_host_prefix, CheckedFile& checked) {
  // Moved on just before and just after the archive test, so that after a ProcessEnd its value
  // tells whether the test was the stage that ended the run.
  Reached reached = Reached::kStart;
  try {
    CheckUpload(run);
    reached = Reached::kCrcTest;
    // A stage that clears RunOk without throwing makes the later ones skip, and control still
    // reaches the clean-up and the reading of the outcome. A ProcessEnd gets there too, through
    // the empty handler.
    if (run.RunOk) TestArchiveCrc(run);
    reached = Reached::kAfterCrcTest;
    if (run.RunOk) CreateWorkDir(run, run.cfg.WorkDir);
    if (run.RunOk) UnpackForScan(run, run.UploadPath(), run.cfg.WorkDir, UnpackInto::kEmptyDir);
    if (run.RunOk) ScanForViruses(run);
    if (run.RunOk) ScanForNestedArchives(run);
  } catch (const ProcessEnd&) {
  }
  // Done on both ways out of the stages. The findings can still be named afterwards, since
  // MemberOfFinding works on the recorded texts and does not look at the disk.
  RemoveWorkDir(run, run.cfg.WorkDir);

  checked.kind = "unknown";
  // The content is read only when the DOS name stands for the uploaded file itself; otherwise the
  // kind of some other file could be reported, so it stays "unknown".
  if (run.UploadIdentity == RunContext::Identity::kOwn) {
    const ContentKind content = ReadContentKind(run.dos, run.UploadPath());
    checked.kind = content.what == ContentClass::kPlain ? "plain" : std::string(content.format);
  }
  ReadOutcome(run, reached, log, checked, file_host_path, work_host_prefix);
}

std::optional<CheckRequest> ParseCheckCommand(const std::vector<std::string>& params,
                                              std::string& error) {
  CheckRequest request;
  bool options = true;
  // Starts at 1 because the first parameter is "--check" itself.
  for (std::size_t i = 1; i < params.size(); ++i) {
    const std::string& param = params[i];
    if (options && param == "--") {
      options = false;
    } else if (options && param == "--json") {
      request.json = true;
    } else if (options && param == "--hold") {
      // The next parameter is taken as the directory whatever it looks like: "--hold --json a.zip"
      // holds into "--json" and prints plain lines. A repeated --hold replaces the earlier one.
      if (i + 1 >= params.size() || params[i + 1].empty()) {
        error = "--hold needs a directory";
        return std::nullopt;
      }
      request.hold_dir = params[++i];
    } else if (options && param.size() > 1 && param[0] == '-') {
      // A lone "-" does not come here: it is too short for an option and is taken as a file name.
      // After "--" a text such as "--json" is a file name as well.
      error = "unknown option " + param;
      return std::nullopt;
    } else {
      request.files.push_back(param);
    }
  }
  if (request.files.empty()) {
    error = "no FILE to check";
    return std::nullopt;
  }
  return request;
}

std::string JoinedBySemicolons(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += (all.empty() ? "" : "; ") + text;
  return all;
}

std::string CheckLine(const CheckedFile& checked) {
  std::string line = checked.file + ": ";
  switch (checked.verdict) {
    case CheckVerdict::kClean:
      line += "clean";
      break;
    case CheckVerdict::kVirus: {
      line += "virus";
      std::vector<std::string> found;
      for (const CheckFinding& finding : checked.findings) {
        // Two findings give, for example, "a.zip: virus SIG1 in docs/a.com; SIG2", where the
        // second was found in the file itself.
        found.push_back(finding.signature +
                        (finding.member.empty() ? "" : " in " + finding.member));
      }
      if (!found.empty()) line += " " + JoinedBySemicolons(found);
      break;
    }
    case CheckVerdict::kDamaged:
      line += "damaged: " + JoinedBySemicolons(checked.reasons);
      break;
    case CheckVerdict::kUnverified:
      line += "not verified: " + JoinedBySemicolons(checked.reasons);
      break;
  }
  if (!checked.held_as.empty()) line += "; held as " + checked.held_as;
  if (!checked.hold_failure.empty()) line += "; not held: " + checked.hold_failure;
  // A file's name is the uploader's: a line end in it must not add a line to the hook's log.
  return ControlsShownAsQuestionMarks(line);
}

std::string CheckJson(const CheckedFile& checked) {
  // Indexed by the value of CheckVerdict, so the order here must follow the order of the enum. A
  // new verdict needs an entry in its place.
  static constexpr std::array<const char*, 4> kVerdicts = {"clean", "virus", "damaged",
                                                           "unverified"};
  nlohmann::json object;
  object["file"] = checked.file;
  object["verdict"] = kVerdicts[static_cast<std::size_t>(checked.verdict)];
  object["kind"] = checked.kind;
  // Set as an array before the loop so that a file without members shows an empty list instead of
  // null.
  object["members"] = nlohmann::json::array();
  for (const CheckedMember& member : checked.members) {
    object["members"].push_back({{"path", member.path}, {"size", member.size_bytes}});
  }
  object["findings"] = nlohmann::json::array();
  for (const CheckFinding& finding : checked.findings) {
    nlohmann::json found = {{"signature", finding.signature}};
    found["member"] = finding.member.empty() ? nlohmann::json() : nlohmann::json(finding.member);
    object["findings"].push_back(std::move(found));
  }
  object["reasons"] = checked.reasons;
  object["tools"] = nlohmann::json::array();
  for (const CheckedProgram& program : checked.programs) {
    object["tools"].push_back(
        {{"program", program.program}, {"ended", program.ended}, {"ms", program.duration_ms}});
  }
  object["scanners"] = checked.scanners;
  if (!checked.held_as.empty()) object["held_as"] = checked.held_as;
  if (!checked.hold_failure.empty()) object["hold_failure"] = checked.hold_failure;
  // Three cases for the reader of the JSON: no key when the index was not asked or did not answer,
  // null when it knows no file with the same bytes, and otherwise the path of that file.
  if (checked.duplicate_of) {
    object["duplicate_of"] =
        *checked.duplicate_of ? nlohmann::json(**checked.duplicate_of) : nlohmann::json();
  }
  // Member names and signatures are the uploader's bytes, not always UTF-8.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CheckedFile CheckFile(const CheckServices& services, const std::string& file,
                      const std::optional<std::string>& hold_dir) {
  const HostFile parts = SplitHostPath(file);
  if (!IsBareFileName(parts.name)) {
    return Unverified(file, "its name cannot be handed to the checks as one plain file name");
  }
  const std::optional<std::string> stand_ins_path = services.env.Get("KELVANE_PATH");
  CheckDrives drives;
  if (stand_ins_path) drives.map = dos::DriveMap::FromEnvironment();
  drives.file_drive = drives.Add(parts.dir);
  const std::optional<std::string> tmpdir = services.env.Get("TMPDIR");
  drives.temp_drive = drives.Add(tmpdir && !tmpdir->empty() ? *tmpdir : "/tmp");
  if (hold_dir) drives.hold_drive = drives.Add(*hold_dir);
  if (!stand_ins_path && !services.stand_ins_dir.empty()) {
    drives.stand_ins_drive = drives.Add(services.stand_ins_dir);
  }
  const std::optional<std::string> spec = DrivesSpec(drives.map);
  if (drives.file_drive == 0 || drives.temp_drive == 0 || (hold_dir && drives.hold_drive == 0) ||
      !spec) {
    return Unverified(file, "its directory, TMPDIR or the hold directory cannot be a DOS drive");
  }

  dos::Dos machine(drives.map);
  dos::HeldDirectory private_dir;
  for (int attempt = 0; attempt < kPrivateDirAttempts && !private_dir.IsHeld(); ++attempt) {
    dos::IoResult error = dos::kOk;
    // The name takes the low 24 bits of this value, so "KC" and six digits fill the eight
    // characters of a DOS name. A clock value of 1 gives KC3779B1 on the first attempt and, if the
    // clock has not moved, KC3779B2 on the second.
    const std::uint64_t salt =
        services.clock.NowMs() * 2654435761u + static_cast<unsigned>(attempt);
    const std::string name = std::string(1, drives.temp_drive) + ":\\KC" + Hex(salt, 6);
    // Only a directory made by this very call is kept. Any other outcome is released and the next
    // name is tried, so the check does not work in a directory that already existed.
    if (private_dir.TryHold(machine, name, error) != dos::HoldOutcome::kMade) private_dir.Release();
  }
  if (!private_dir.IsHeld()) {
    return Unverified(file, "no private directory could be made in TMPDIR");
  }
  const dos::Resolved private_host =
      machine.ResolvePath(private_dir.DosPath(), dos::PathUse::kExisting);
  const dos::Resolved file_host =
      machine.ResolvePath(std::string(1, drives.file_drive) + ":\\", dos::PathUse::kExisting);

  // A copy, so the changed drive map and path reach the programs of this check without altering
  // the caller's environment.
  dos::Environment env = services.env;
  env.Set("KELVANE_DRIVES", *spec);
  if (drives.stand_ins_drive != 0)
    env.Set("KELVANE_PATH", std::string(1, drives.stand_ins_drive) + ":\\");
  pc::Screen screen;
  pc::IoBus bus;
  SerialDriver port(bus, services.clock);
  // Must be declared before the run: the watcher keeps a reference to it, and locals are destroyed
  // in reverse order.
  CheckProgramLog log;
  const RunServices run_services{machine,
                                 screen,
                                 services.clock,
                                 env,
                                 services.multitasker,
                                 port,
                                 {},
                                 {},
                                 services.start_program,
                                 RecordProgramsInto(log)};
  RunContext run(run_services);
  SetUpCheckRun(run, private_dir.DosPath(), drives.file_drive, parts.name);

  CheckedFile checked;
  checked.file = file;
  const std::string file_host_path =
      (file_host.error == dos::kOk ? file_host.host_path : parts.dir) +
      (file_host.host_path.ends_with('/') ? "" : "/") + parts.name;
  RunUploadChecks(run, log, file_host_path, private_host.host_path + "/WORK/", checked);
  // Has to come before the private directory is removed, since the run that does the copying has
  // its paths there. Damaged and unverified files are moved as well as infected ones.
  if (hold_dir && checked.verdict != CheckVerdict::kClean) {
    MoveToHold(run, drives, parts.dir, checked);
  }
  // The first three characters are the root of the drive, such as "D:\". The stages may have left
  // the current directory inside the private one, which could then not be removed.
  machine.ChangeDirectory(private_dir.DosPath().substr(0, 3));
  RemovePrivateDir(machine, private_dir);
  return checked;
}

int CheckFiles(const CheckServices& services, const CheckRequest& request, const CheckOutput& out) {
  std::optional<std::string> cwd;
  for (const std::string& file : request.files) {
    if (file.empty() || file[0] != '/') cwd = HostWorkingDirectory();
  }
  std::optional<std::string> hold_dir;
  if (request.hold_dir) hold_dir = AbsoluteHostPath(*request.hold_dir, cwd);
  std::vector<std::string> files;
  for (const std::string& file : request.files) files.push_back(AbsoluteHostPath(file, cwd));

  const std::optional<std::string> index = CheckIndexPath(services.env);
  CheckVerdict worst = CheckVerdict::kClean;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A request to stop ends the check between files; what was not checked is not verified.
    if (dos::TerminationRequested()) {
      // A virus found before the stop keeps its place as the worst verdict; clean or damaged so
      // far becomes not verified.
      worst = CheckSeverity(worst) > CheckSeverity(CheckVerdict::kUnverified)
                  ? worst
                  : CheckVerdict::kUnverified;
      break;
    }
    CheckedFile checked = CheckFile(services, files[i], hold_dir);
    // A file that was moved to the hold directory is not looked up, because it is no longer
    // expected at this path.
    if (index && checked.held_as.empty()) checked.duplicate_of = LookUpDuplicate(*index, files[i]);
    // The report shows the path as the user typed it. This comes after CheckFile and the lookup,
    // which need the absolute one.
    checked.file = request.files[i];
    out(request.json ? CheckJson(checked) : CheckLine(checked));
    if (CheckSeverity(checked.verdict) > CheckSeverity(worst)) worst = checked.verdict;
  }
  return CheckExitCode(worst);
}

int RunCheckCommand(const std::vector<std::string>& params, const CheckOutput& out,
                    const CheckOutput& err) {
  std::string error;
  const std::optional<CheckRequest> request = ParseCheckCommand(params, error);
  if (!request) {
    err("kelvn690: " + error);
    err(kCheckUsage);
    return kCheckUsageExitCode;
  }
  const dos::Environment env = dos::Environment::FromProcess();
  dos::SystemClock clock;
  pc::PlainDos multitasker;
  std::string stand_ins_dir;
  if (const std::optional<std::string> command = host::StandInProgramPath("COMMAND.COM")) {
    stand_ins_dir = command->substr(0, command->find_last_of('/'));
  }
  if (!env.Get("KELVANE_PATH") && stand_ins_dir.empty()) {
    // This is a complaint and not an end: the files are still gone through, so each gets its own
    // line and the exit code comes from their verdicts.
    err("kelvn690: the stand-in DOS programs are neither beside kelvn690 nor in "
        "../lib/kelvane/dosbin, and KELVANE_PATH is not set: no file can be verified");
  }
  return CheckFiles({env, clock, multitasker, stand_ins_dir}, *request, out);
}

}  // namespace kelvane::scanner
