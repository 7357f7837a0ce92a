#include "scanner/driver/doctor.h"

#include <optional>
#include <string>
#include <vector>

#include "common/pascal.h"
#include "platform/dos/attributes.h"
#include "platform/dos/files.h"
#include "platform/dos/find.h"
#include "platform/host/host_programs.h"
#include "platform/host/line_config.h"
#include "scanner/core/archivers.h"
#include "scanner/core/config_file.h"
#include "scanner/core/hold.h"
#include "scanner/core/process_end.h"
#include "scanner/core/program_runner.h"
#include "scanner/core/tag_files.h"
#include "scanner/core/tool_report.h"
#include "scanner/core/upload_files.h"
#include "scanner/driver/run_driver.h"

namespace kelvane::scanner {
namespace {

// A settings value equal to this text is no path: CheckConfiguredPaths takes it to mean that the
// directory is made below each upload directory.
constexpr std::string_view kDefaultWorkDirText = "KELVANE_DEFAULT_WORK_DIRECTORY";
// Used in the advice of two messages; the directory itself is not looked at.
constexpr std::string_view kInstalledStandIns = "/usr/lib/kelvane/dosbin";

/// The checks' lines and whether all passed so far.
class Findings {
 public:
  // Keeps a reference, not a copy, so the output function must outlive this object. CheckSetUp
  // passes its own parameter, which does.
  explicit Findings(const DoctorOutput& out) : out_(out) {}

  void Ok(const std::string& what) { out_("OK  " + what); }
  void Fail(const std::string& what, const std::string& problem) {
    out_("FAIL " + what + ": " + problem);
    all_passed_ = false;
  }
  bool AllPassed() const { return all_passed_; }

 private:
  const DoctorOutput& out_;
  // Goes from true to false at the first Fail and is never set back, so a later Ok cannot cover an
  // earlier failure.
  bool all_passed_ = true;
};

/// A stand-in the scanner starts, with the host tools it works with.
struct StandIn {
  std::string name;
  // Views of string literals from HostToolsOf and StandInsOfRun, so they stay valid however long
  // the vector lives. A tool name built at run time would dangle here.
  std::vector<std::string_view> tools;
};

// The comparison is exact, so the name must already be in upper case; StandInsOfRun sees to that.
// A name not listed gives an empty vector, and CheckStandIns then asks only that the program
// itself is found.
std::vector<std::string_view> HostToolsOf(std::string_view stand_in, const RunContext& run) {
  if (stand_in == "PKUNZIP.EXE") return {"unzip", "7zz"};
  if (stand_in == "PKZIP.EXE") return {"zip"};
  if (stand_in == "LHA.EXE") return {"lhasa", "lsar", "7zz"};
  if (stand_in == "PKXARC.COM") return {"nomarch"};
  if (stand_in == "PAK.EXE") return {"nomarch", "lsar", "unar"};
  if (stand_in == "ZOO.EXE") return {"lsar", "unar"};
  if (stand_in == "ARJ.EXE") return {"arj"};
  // A daemon named in the settings is asked through clamdscan, and no other scanner is used.
  if (stand_in == "SCAN.EXE") {
    return {run.env.Get("KELVANE_CLAMD_SOCKET") ? "clamdscan" : "clamscan"};
  }
  return {};
}

// Every program a run may start by its DOS name: each kind's tester and extractor, SCAN.EXE, and
// the packer of the preferred format when uploads are converted.
std::vector<StandIn> StandInsOfRun(const RunContext& run) {
  std::vector<std::string> names;
  const auto add = [&names](std::string_view name) {
    const std::string upper = UpperCase(name);
    for (const std::string& known : names) {
      if (known == upper) return;
    }
    names.push_back(upper);
  };
  for (std::uint8_t kind = 0; kind < 16; ++kind) {
    // ArchiverFor gives null for a kind without an archiver, and that kind is passed over.
    if (const Archiver* archiver = ArchiverFor(kind)) {
      add(archiver->tester);
      add(archiver->extractor);
    }
  }
  add("SCAN.EXE");
  if (run.cfg.ConvertUploads) {
    // A format PackerFor does not know adds nothing, so it causes no finding here.
    if (const Archiver* packer = PackerFor(run.cfg.ConvertFormat.view())) add(packer->packer);
  }
  std::vector<StandIn> stand_ins;
  for (const std::string& name : names) {
    std::vector<std::string_view> tools = HostToolsOf(name, run);
    // LHA.EXE packs with jlha; only a conversion to LZH needs it.
    if (name == "LHA.EXE" && run.cfg.ConvertUploads && run.cfg.ConvertFormat == "LZH") {
      tools.push_back("jlha");
    }
    stand_ins.push_back({name, std::move(tools)});
  }
  return stand_ins;
}

// A path whose attributes cannot be read counts as no directory, just as a plain file does.
// Callers therefore report both as a directory that does not exist.
bool IsDirectory(const RunContext& run, const std::string& path) {
  std::uint8_t attributes = 0;
  return run.dos.GetAttributes(path, attributes) == dos::kOk &&
         (attributes & dos::kAttrDirectory) != 0;
}

// The directory part of a file's DOS path: "C:\BBS\GFILES\SYSOP.LOG" gives "C:\BBS\GFILES",
// "C:\X" gives "C:\".
std::string ParentOf(std::string_view path) {
  const std::string text = dos::WithoutTrailingBackslash(path);
  const std::size_t last = text.find_last_of('\\');
  // A bare name such as "SYSOP.LOG" has no directory part. The empty result tells callers that
  // there is no parent to test.
  if (last == std::string::npos) return {};
  // In "C:\X" the last backslash is at index 2, so three characters are kept. Cutting before it
  // would give "C:", which in DOS means the current directory of the drive and not its root.
  if (last == 2 && text.size() > 1 && text[1] == ':') return text.substr(0, 3);
  return text.substr(0, last);
}

// `dir` must not be empty, since its last character is read. A root keeps its single backslash:
// "C:\" and "A.TXT" give "C:\A.TXT", while "C:\BBS" gives "C:\BBS\A.TXT".
std::string Joined(const std::string& dir, std::string_view name) {
  return dir.back() == '\\' ? dir + std::string(name) : dir + "\\" + std::string(name);
}

// Whether a file can be made in `dir`: one is made under a name nothing has there and removed
// at once. 0, or the DOS error of the create.
dos::IoResult ProbeWrite(RunContext& run, const std::string& dir) {
  for (int n = 0; n < 100; ++n) {
    // The number is padded to three digits, so the name fills the eight characters DOS allows: 7
    // gives KVDOC007.$$$ and 42 gives KVDOC042.$$$.
    const std::string probe =
        Joined(dir, "KVDOC" + std::string(n < 10 ? "00" : "0") + DecimalText(n) + ".$$$");
    // A name already in use is passed over, so the probe neither overwrites nor erases a file that
    // was there before.
    if (EntryExists(run, probe)) continue;
    dos::TextFile file;
    const dos::IoResult made = file.CreateNew(run.dos, probe);
    // The first failed create ends the probe. Its error is the answer the caller prints, and no
    // other name is tried.
    if (made != dos::kOk) return made;
    // The file is closed before it is erased, so that no open handle stands in the way of the
    // removal.
    file.Close();
    run.dos.Erase(probe);
    return dos::kOk;
  }
  // Reached when all 100 names are taken. No create was tried, and the caller reports the
  // directory as one that takes no file.
  return dos::kAccessDenied;
}

// Puts the two errors a SysOp is likeliest to meet into words; another code is shown by its
// number, so 2 gives "DOS error 2".
std::string DosErrorWords(dos::IoResult error) {
  switch (error) {
    case 3:
      return "path not found";
    case 5:
      return "access denied";
    default:
      return "DOS error " + DecimalText(error);
  }
}

// A directory the scanner writes into: it must exist and take a new file.
void CheckWritableDirectory(RunContext& run, Findings& findings, const std::string& what,
                            const std::string& dir) {
  const std::string label = what + " " + dir;
  // Existence is tested before the probe, so a missing directory gets advice about the setting and
  // not about access rights.
  if (!IsDirectory(run, dir)) {
    findings.Fail(label, "the directory does not exist: create it, or correct the setting");
    return;
  }
  const dos::IoResult probe = ProbeWrite(run, dir);
  if (probe != dos::kOk) {
    findings.Fail(label, "no file can be made there (" + DosErrorWords(probe) +
                             "): give the user the board runs as write access to it");
    return;
  }
  findings.Ok(label + " (writable)");
}

// A directory the scanner makes itself when it is missing (a quarantine, the hold directory):
// it, or the directory it is made in, must exist and take new files.
void CheckMadeDirectory(RunContext& run, Findings& findings, const std::string& what,
                        const std::string& dir) {
  if (IsDirectory(run, dir)) {
    CheckWritableDirectory(run, findings, what, dir);
    return;
  }
  const std::string parent = ParentOf(dir);
  if (parent.empty() || !IsDirectory(run, parent)) {
    findings.Fail(what + " " + dir,
                  "neither it nor the directory it is made in exists: create " + dir);
    return;
  }
  const dos::IoResult probe = ProbeWrite(run, parent);
  if (probe != dos::kOk) {
    findings.Fail(what + " " + dir, "it does not exist and cannot be made in " + parent + " (" +
                                        DosErrorWords(probe) + "): create it, writable");
    return;
  }
  findings.Ok(what + " " + dir + " (made at its first use, in " + parent + ")");
}

// A file the scanner creates or appends to: its directory must exist and take files, and the
// file, when it is there already, must be writable.
void CheckWrittenFile(RunContext& run, Findings& findings, const std::string& what,
                      const std::string& path) {
  const std::string label = what + " " + path;
  std::uint8_t attributes = 0;
  // Success here means that something has this name already, so the file itself is tested.
  // Otherwise its directory is probed further down.
  if (run.dos.GetAttributes(path, attributes) == dos::kOk) {
    if ((attributes & dos::kAttrDirectory) != 0) {
      findings.Fail(label, "a directory has this name: name a file");
      return;
    }
    dos::TextFile file;
    // Opening for append tests write access while keeping what the file holds; nothing is written
    // before it is closed again.
    const dos::IoResult opened = file.Append(run.dos, path);
    if (opened != dos::kOk) {
      findings.Fail(label, "it cannot be written (" + DosErrorWords(opened) +
                               "): give the user the board runs as write access to it");
      return;
    }
    file.Close();
    findings.Ok(label + " (writable)");
    return;
  }
  const std::string dir = ParentOf(path);
  if (dir.empty() || !IsDirectory(run, dir)) {
    // A path without a backslash has no directory part, so the whole setting is shown in its
    // place.
    findings.Fail(label, "its directory " + (dir.empty() ? path : dir) +
                             " does not exist: create it, or correct the setting in kvconf");
    return;
  }
  const dos::IoResult probe = ProbeWrite(run, dir);
  if (probe != dos::kOk) {
    findings.Fail(label, "it cannot be made in " + dir + " (" + DosErrorWords(probe) +
                             "): give the user the board runs as write access to it");
    return;
  }
  findings.Ok(label + " (made at its first use)");
}

// A utility the transforms start from its configured path, and from nowhere else.
void CheckUtility(RunContext& run, Findings& findings, const std::string& what,
                  std::string_view path) {
  const std::string label = what + " " + std::string(path);
  // Tested before FindProgram, which looks for a bare name on the DOS PATH. Without this step a
  // utility given as NAME.EXE could pass here although a run refuses to start it.
  if (!IsFullDosPath(path)) {
    findings.Fail(label,
                  "not a full DOS path (drive, colon, backslash), which the scanner "
                  "refuses to start: give it as C:\\DIR\\NAME.EXE in kvconf");
    return;
  }
  if (FindProgram(run, path).empty()) {
    findings.Fail(label, "no such program: install it there, or correct the path in kvconf");
    return;
  }
  findings.Ok(label);
}

void CheckDriveMap(RunContext& run, Findings& findings) {
  const std::optional<std::string> spec = run.env.Get("KELVANE_DRIVES");
  // An unset variable is no error, since the default map then applies. A value that does not parse
  // ends the check, because there is no drive to walk through.
  if (spec && !dos::DriveMap::Parse(*spec)) {
    findings.Fail("drive map KELVANE_DRIVES=" + *spec,
                  "not a drive map, so no drive is mapped: give it as C=/srv/bbs/c;D=/srv/d "
                  "(absolute host directories, each letter once)");
    return;
  }
  // The drives walked are those the DOS layer holds, not the result of the parse above, so the
  // check covers the map that file calls go through.
  const dos::DriveMap& drives = run.dos.Drives();
  findings.Ok(spec ? "drive map KELVANE_DRIVES=" + *spec : "drive map C=/ (KELVANE_DRIVES unset)");
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::optional<std::string> root = drives.HostRootOf(letter);
    if (!root) continue;
    const std::string what = std::string("drive ") + letter + ": (" + *root + ")";
    // Asks for the root by its DOS path, so the look-up goes through the mapping itself: drive C
    // is tried as "C:\".
    if (!IsDirectory(run, std::string(1, letter) + ":\\")) {
      findings.Fail(what,
                    "the host directory does not exist: create it, or correct "
                    "KELVANE_DRIVES");
    } else {
      findings.Ok(what);
    }
  }
}

// KELVN690.DAT as a run loads it; false when there is none to go on with.
bool CheckConfigFile(RunContext& run, Findings& findings) {
  const std::string path = run.StartDir.str() + "\\KELVN690.DAT";
  // Looked for first, so that a doctor started in the wrong directory leaves no error file.
  if (!EntryExists(run, path)) {
    findings.Fail("KELVN690.DAT in " + run.StartDir.str(),
                  "not found: run kelvn690 in the directory that holds it (kvconf writes it)");
    return false;
  }
  try {
    // LoadConfigFile signals failure by throwing ProcessEnd. It is caught here so that the doctor
    // can report it and still check the caller lines, which do not depend on this file.
    LoadConfigFile(run);
  } catch (const ProcessEnd& end) {
    findings.Fail(path, "it cannot be read (DOS error " + DecimalText(end.code) +
                            "): write it again with kvconf");
    return false;
  }
  findings.Ok(path);
  return true;
}

// STATUS.DAT and USER.LST as a run reads them; false when GFILES is not known.
bool CheckTagFiles(RunContext& run, Findings& findings) {
  try {
    ReadTagFiles(run);
  } catch (const ProcessEnd& end) {
    // Both files are read by one call, so the state left in the context tells how far it came. An
    // empty user list path means that STATUS.DAT did not yield one; a filled path puts the failure
    // at USER.LST.
    if (run.UserListPath.empty()) {
      findings.Fail("STATUS.DAT in " + run.cfg.BbsPath.str(),
                    "not found or unreadable (DOS error " + DecimalText(end.code) +
                        "): set the BBS path in kvconf to TAG's directory");
      return false;
    }
    findings.Fail("USER.LST " + run.UserListPath.str(), "it cannot be opened (DOS error " +
                                                            DecimalText(end.code) +
                                                            "): check GFILES in TAG's set-up");
    // Still true, because the result says whether GFILES is known, not whether the check passed.
    // The failure itself is already recorded in `findings`.
    return true;
  }
  findings.Ok("STATUS.DAT in " + run.cfg.BbsPath.str() + " (GFILES " + run.cfg.GfilesDir.str() +
              ")");
  findings.Ok("USER.LST " + run.UserListPath.str());
  return true;
}

void CheckProgramPath(RunContext& run, Findings& findings) {
  // Gives DosPath the way from a host directory to its DOS form, by the same drive map the file
  // calls use.
  const auto to_dos = [&run](std::string_view host_dir) {
    return run.dos.Drives().DosFormOf(host_dir);
  };
  const std::string path = dos::DosPath(run.env, to_dos);
  const std::string source = run.env.Get("KELVANE_PATH") ? "KELVANE_PATH" : "PATH";
  if (path.empty()) {
    findings.Fail("DOS PATH",
                  "empty: set KELVANE_PATH to the DOS directory that holds the "
                  "stand-ins (" +
                      std::string(kInstalledStandIns) + " on a mapped drive)");
    return;
  }
  findings.Ok("DOS PATH " + path + " (from " + source + ")");
}

void CheckStandIns(RunContext& run, Findings& findings) {
  const std::optional<std::string> host_path = run.env.Get("PATH");
  for (const StandIn& stand_in : StandInsOfRun(run)) {
    const std::string found = FindProgram(run, stand_in.name);
    if (found.empty()) {
      findings.Fail(stand_in.name,
                    "not on the DOS PATH: map the directory that holds the "
                    "stand-ins (" +
                        std::string(kInstalledStandIns) +
                        ") to a drive and name it in KELVANE_PATH");
      continue;
    }
    std::string tools;
    std::string missing;
    for (std::string_view tool : stand_in.tools) {
      // The view points into `host_path`, which lives until the function ends. An unset PATH is
      // passed on as no value, not as an empty string.
      const std::optional<std::string> at = host::FindHostProgram(
          tool, host_path ? std::optional<std::string_view>(*host_path) : std::nullopt);
      // Picks the list this tool belongs to. If lhasa is found at /usr/bin/lhasa and lsar is not
      // found, `tools` holds that path and `missing` holds "lsar".
      std::string& list = at ? tools : missing;
      if (!list.empty()) list += ", ";
      list += at ? *at : std::string(tool);
    }
    if (!missing.empty()) {
      findings.Fail(stand_in.name + " " + found,
                    "the host tool " + missing +
                        " is not on the host PATH: install it (scripts/install-deps.sh names "
                        "the Debian packages)");
      continue;
    }
    findings.Ok(stand_in.name + " " + found + (tools.empty() ? "" : " over " + tools));
  }
}

/// A directory of its own in the start directory, holding one clean file for SCAN.EXE; both
/// are removed when it ends.
class CleanSample {
 public:
  explicit CleanSample(RunContext& run) : run_(run) {
    for (int n = 0; n < 100 && file_.empty(); ++n) {
      const std::string dir = Joined(
          run.StartDir.str(), "KVDOC" + std::string(n < 10 ? "0" : "") + DecimalText(n) + ".TMP");
      // An existing name of any sort is left alone, so the directory removed at the end is one
      // this object made.
      if (EntryExists(run, dir)) continue;
      error_ = run.dos.MakeDirectory(dir);
      if (error_ != dos::kOk) return;
      // Set as soon as the directory exists, before the file is tried. If the file cannot be made,
      // the destructor still finds the directory and removes it.
      dir_ = dir;
      dos::TextFile file;
      const std::string path = dir + "\\CLEAN.TXT";
      error_ = file.CreateNew(run.dos, path);
      if (error_ != dos::kOk) return;
      file.WriteLine("A clean file the set-up check has scanned.");
      error_ = file.Close();
      // Set last, once the file is written and closed. A caller can therefore take an empty File()
      // to mean that there is no sample to scan.
      if (error_ == dos::kOk) file_ = path;
    }
  }
  ~CleanSample() {
    if (dir_.empty()) return;
    // The file goes first, because DOS removes a directory only when it is empty.
    run_.dos.Erase(dir_ + "\\CLEAN.TXT");
    run_.dos.RemoveDirectory(dir_);
  }
  // A copy would remove the same directory a second time, or while the other object still uses it.
  CleanSample(const CleanSample&) = delete;
  CleanSample& operator=(const CleanSample&) = delete;

  const std::string& Dir() const { return dir_; }
  const std::string& File() const { return file_; }
  dos::IoResult Error() const { return error_; }

 private:
  RunContext& run_;
  std::string dir_;
  std::string file_;
  dos::IoResult error_ = dos::kOk;
};

// One scan as a run makes it, of a file that holds nothing: it must answer clean and say which
// scanner looked.
void CheckVirusScanner(RunContext& run, Findings& findings) {
  const std::string scan_exe = FindProgram(run, "SCAN.EXE");
  if (scan_exe.empty()) {
    findings.Fail("ClamAV", "not tried: SCAN.EXE is not on the DOS PATH");
    return;
  }
  // Lives until the function returns, so the sample is there while SCAN.EXE runs and is removed on
  // every way out below.
  const CleanSample sample(run);
  if (sample.File().empty()) {
    findings.Fail("ClamAV", "not tried: no sample file could be made in " + run.StartDir.str() +
                                " (" + DosErrorWords(sample.Error()) + ")");
    return;
  }
  const ProgramEnd end =
      StartProgram(run, scan_exe, " /a /Nomem /Nopause " + sample.File() + " " + sample.Dir());
  std::string scanner;
  for (const ToolFact& fact : end.report) {
    // The test for fields comes before the first one is read, as a report line may carry none. If
    // several lines name a scanner, the last one counts.
    if (fact.kind == "SCANNER" && !fact.fields.empty()) scanner = fact.fields[0];
  }
  // Comes before the exit code is looked at: the code is a scanner's answer only if the program
  // ran to its end.
  if (!end.Ended()) {
    findings.Fail("ClamAV", RunFailureText(end, "SCAN.EXE") +
                                ": install ClamAV (clamav, clamdscan) and see SCAN.EXE's stderr");
    return;
  }
  // Code 2 is kept apart from other failures, because it means that no verdict was reached. The
  // reasons then come from the NOVERDICT lines of the report.
  if (end.exec.code == 2) {
    const std::string reasons = ReasonsOf(end.report, "NOVERDICT");
    findings.Fail(
        "ClamAV" + (scanner.empty() ? "" : " (" + scanner + ")"),
        "no verdict on a clean file: " + (reasons.empty() ? "SCAN.EXE gave no reason" : reasons));
    return;
  }
  if (end.exec.code != 0) {
    findings.Fail("ClamAV" + (scanner.empty() ? "" : " (" + scanner + ")"),
                  "SCAN.EXE returned " + DecimalText(end.exec.code) +
                      " for a clean file: check its database");
    return;
  }
  // A zero exit code is not enough to pass. A SCAN.EXE that names no scanner gives no sign that
  // one looked at the file.
  if (scanner.empty()) {
    findings.Fail("ClamAV",
                  "SCAN.EXE answered clean without naming its scanner: put Kelvane's "
                  "stand-in SCAN.EXE first on the DOS PATH");
    return;
  }
  findings.Ok("ClamAV: SCAN.EXE " + scan_exe + " scanned a clean file clean with " + scanner);
}

void CheckConfiguredPaths(RunContext& run, Findings& findings, bool gfiles_known) {
  // Without a readable STATUS.DAT there is no GFILES directory to test, and CheckTagFiles has
  // already recorded that failure.
  if (gfiles_known) {
    CheckWritableDirectory(run, findings, "GFILES",
                           dos::WithoutTrailingBackslash(run.cfg.GfilesDir.str()));
  }
  CheckWrittenFile(run, findings, "log file", run.cfg.LogFile.str());
  CheckWritableDirectory(run, findings, "start directory", run.StartDir.str());
  for (const auto& [what, dir] :
       {std::pair{"work directory", run.cfg.WorkDir.str()},
        std::pair{"conversion work directory", run.cfg.ConvertWorkDir.str()}}) {
    if (dir == kDefaultWorkDirText) {
      findings.Ok(std::string(what) + ": made below each upload directory");
      continue;
    }
    // The work directory itself need not exist, so its parent is tested: for C:\BBS\WORK a probe
    // file is made in C:\BBS.
    const std::string parent = ParentOf(dir);
    if (parent.empty()) {
      findings.Fail(std::string(what) + " " + dir,
                    "not a DOS path with a directory: give a full path in kvconf");
      continue;
    }
    CheckWritableDirectory(run, findings, std::string(what) + " " + dir + ": its parent", parent);
  }
  CheckMadeDirectory(run, findings, "virus directory", run.cfg.VirusDir.str());
  CheckMadeDirectory(run, findings, "bad-CRC directory", run.cfg.BadCrcDir.str());
  if (const std::optional<std::string> hold = HoldDirectory(run)) {
    CheckMadeDirectory(run, findings, "hold directory", *hold);
  } else {
    findings.Ok(
        "hold directory: none (KELVANE_HOLD_DIR is empty), unverified uploads stay "
        "where they are");
  }
  // From here on a setting is tested only when its switch is on, so an unused path cannot fail the
  // set-up.
  if (run.cfg.VirusBulletin) {
    CheckWrittenFile(run, findings, "virus bulletin", run.cfg.BulletinFile.str());
  }
  if (run.cfg.AddToTrashcan || run.cfg.UseTrashCan) {
    const std::string& trashcan = run.cfg.TrashcanFile.str();
    // Unlike the files tested with CheckWrittenFile, this one must exist already; a directory that
    // could take it is not enough.
    if (!EntryExists(run, trashcan)) {
      findings.Fail("TRASHCAN.FIL " + trashcan,
                    "not found, and the scanner never makes it: create it (TAG keeps it), or "
                    "turn its switches off in kvconf");
    } else {
      findings.Ok("TRASHCAN.FIL " + trashcan);
    }
  }
  if (run.cfg.GifCompression) CheckUtility(run, findings, "GIF utility", run.cfg.GifUtility.view());
  if (run.cfg.ZipComments) {
    CheckUtility(run, findings, "ZIP comment program", run.cfg.ZipCommentProgram.view());
  }
}

// Checks the form of each value but opens no line, so a well-formed value passes even if its
// device is absent. Unset variables are skipped, and having none of the four is a valid set-up.
void CheckCallerLines(RunContext& run, Findings& findings) {
  bool any = false;
  for (int n = 1; n <= 4; ++n) {
    const std::string name = "KELVANE_COM" + DecimalText(n);
    const std::optional<std::string> value = run.env.Get(name);
    if (!value) continue;
    any = true;
    const std::string what = "caller's line " + name + "=" + *value;
    if (!host::ParseLineSpec(*value)) {
      findings.Fail(what, "not a line: give tty:DEVICE, tcp:HOST:PORT, unix:PATH, fd:N or stdio");
    } else {
      findings.Ok(what);
    }
  }
  if (!any) findings.Ok("caller's line: none set (KELVANE_COM1..4), every port is local mode");
}

}  // namespace

int CheckSetUp(const RunServices& services, const DoctorOutput& out) {
  Findings findings(out);
  RunContext run(services);
  // Set before the first check, because the path of the settings file and the place of the clean
  // sample are built from it.
  run.StartDir = services.dos.CurrentDirectory();
  try {
    CheckDriveMap(run, findings);
    // The checks inside need loaded settings and are skipped without them. The drive map and the
    // caller lines come from the environment, so they are checked either way.
    if (CheckConfigFile(run, findings)) {
      // Comes before the checks that follow, so they see the configured paths in the form this
      // call leaves them in.
      UpperCasePaths(run);
      const bool gfiles_known = CheckTagFiles(run, findings);
      CheckProgramPath(run, findings);
      CheckStandIns(run, findings);
      CheckVirusScanner(run, findings);
      CheckConfiguredPaths(run, findings, gfiles_known);
    }
    CheckCallerLines(run, findings);
  } catch (const ProcessEnd& end) {
    // A request to stop (SIGTERM) during a check.
    out("kelvn690: the checks were stopped");
    // A stop that carries code 0 is turned into kDoctorFailed, because 0 would tell the caller
    // that every check had passed.
    return end.code == 0 ? kDoctorFailed : end.code;
  }
  // Makes the start directory current again after the checks, one of which has started another
  // program.
  services.dos.ChangeDirectory(run.StartDir.str());
  return findings.AllPassed() ? 0 : kDoctorFailed;
}

}  // namespace kelvane::scanner
