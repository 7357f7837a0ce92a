#include "scanner/transforms/conversion.h"

#include <algorithm>
#include <optional>
#include <string>

#include "common/pascal.h"
#include "platform/dos/attributes.h"
#include "platform/dos/find.h"
#include "scanner/checks/extraction.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/archive_kind.h"
#include "scanner/core/archivers.h"
#include "scanner/core/program_runner.h"
#include "scanner/core/remote_output.h"
#include "scanner/core/status_screen.h"
#include "scanner/core/tag_files.h"
#include "scanner/core/upload_files.h"
#include "scanner/core/work_dirs.h"
#include "scanner/transforms/utility_start.h"

namespace kelvane::scanner {
namespace {

constexpr std::string_view kConvertLabel = " Converting File Formats ";
constexpr std::size_t kMaxBase = 8;

bool ListedInNoConvertDirs(const std::vector<std::string>& lines, std::string_view upload_dir) {
  for (const std::string& line : lines) {
    if (UpperCase(line) == upload_dir) return true;
  }
  return false;
}

// The whole result of a pack that ran: the archiver said success and RunOk survived.
bool PackedWithoutError(const RunContext& run, const ProgramEnd& packed) {
  return packed.Ended() && packed.exec.code == 0 && run.RunOk;
}

// The old name as TAG passed it, for the log; a name longer than the 12 characters kept of it
// is logged as the stage knew it.
std::string OldNameForLog(const RunContext& run, const std::string& old_name) {
  const std::string& original = run.OriginalUploadName.str();
  return original.size() == old_name.size() ? original : old_name;
}

void SkipExisting(RunContext& run, const std::string& target) {
  LogLine(run, run.C(2) + "  " + run.UploadPath() + " was not converted. " + run.UploadDir.str() +
                   target + " already exists");
  RefreshStatus(run);
  SayLine(run, run.UploadDir.str() + target + " already exists, " + run.UploadName.str() +
                   " is not converted");
}

void SkipUnfitName(RunContext& run, const std::string& target) {
  LogLine(run, run.C(2) + "  " + run.UploadPath() + " was not converted. " + target +
                   " is no DOS file name");
  RefreshStatus(run);
  SayLine(run, run.UploadName.str() + " is not converted: " + target + " is no DOS file name");
}

// What the flat unpacking could not keep as the archive holds it: a member in a folder, or one
// that arrived under another name (two of one name, a name no DOS name can be). Packed again,
// the new archive would hold less than the upload, or under other names.
std::string FirstMemberNotKept(const ProgramEnd& unpacked) {
  for (const ToolFact& fact : unpacked.report) {
    if (fact.kind != "MEMBER" || fact.fields.size() < 2) continue;
    const std::string& stored = fact.fields[0];
    if (stored.find('/') != std::string::npos || UpperCase(stored) != fact.fields[1]) {
      return stored;
    }
  }
  return {};
}

void SkipNotKept(RunContext& run, const std::string& member) {
  LogLine(run, run.C(2) + "  " + run.UploadPath() + " was not converted. Its member " +
                   CallerText(member) + " would not keep its folder or name");
  RefreshStatus(run);
  SayLine(run, run.UploadName.str() + " is not converted: it holds folders or names a new " +
                   "archive would not keep");
}

// Runs the packer for `target` over the work directory. The tail is never cut: one that does
// not fit is a failed start.
ProgramEnd Pack(RunContext& run, const Archiver& packer, const std::string& target) {
  const std::string tail = std::string(packer.pack_command) + run.UploadDir.str() + target + " " +
                           run.cfg.ConvertWorkDir.str() + "\\*.*";
  run.ExtProgram = packer.packer;
  run.ExtParams = tail;
  return RunProgram(run, packer.packer, tail);
}

}  // namespace

bool ListedInNoConvertFiles(const std::vector<std::string>& lines, std::string_view base,
                            std::string_view upload_name) {
  bool substring_mode = false;
  for (const std::string& line : lines) {
    std::string pattern = UpperCase(line);
    if (!pattern.empty() && pattern[0] == ';') continue;
    if (!pattern.empty() && pattern[0] == '^') {
      substring_mode = true;
      pattern.erase(0, 1);
    }
    if (pattern.empty()) continue;
    if (substring_mode ? upload_name.find(pattern) != std::string_view::npos : pattern == base) {
      return true;
    }
  }
  return false;
}

namespace {

// Unpacks the upload into the work directory, packs it again as `target` in the upload
// directory and reports the outcome. The directory current before is current again when it
// returns, so that the work directory can be emptied.
void Repack(RunContext& run, const Archiver& packer, const std::string& old_name,
            const std::string& target, const std::string& target_path, const std::string& work_dir,
            bool own_work_dir) {
  const dos::CurrentDirectoryGuard back_to_start(run.dos);
  bool converted = false;
  std::optional<ProgramEnd> packed;
  std::optional<ProgramEnd> extracted;
  if (!own_work_dir) {
    ReportError(run, dos::kAccessDenied,
                " [" + work_dir + "] No empty work directory to unpack into");
    run.RunOk = false;
  } else {
    extracted = ExtractArchive(run, run.UploadPath(), work_dir);
  }
  // An unpacker that was refused, crashed, was killed or failed has left in the work directory
  // what is not the whole upload.
  const bool unpacked = run.RunOk && extracted && extracted->Ended() && extracted->exec.code == 0;
  if (const std::string member = unpacked ? FirstMemberNotKept(*extracted) : ""; !member.empty()) {
    SkipNotKept(run, member);
    FinishStage(run, kConvertLabel, StageState::kDone);
    return;
  }
  if (unpacked) {
    run.dos.ChangeDirectory(dos::WithoutTrailingBackslash(run.UploadDir.str()));
    run.UploadName = target;
    RefreshStatus(run);
    Say(run, "ReCompressing " + target);
    RemoteText(run, run.Ansi(6) + "ReCompressing... " + run.Ansi(7) + target);
    packed = Pack(run, packer, target);
    run.ScanExitCode = packed->Result();
    // A zero status is not enough to wipe the only copy: the new archive must be there.
    converted = PackedWithoutError(run, *packed) && FileSizeOf(run, target_path) > 0;
  }

  if (converted) {
    LogLine(run, run.C(9) + "  Kel" + run.C(7) + "vane " + run.C(1) + "Converted " + run.C(3) +
                     OldNameForLog(run, old_name) + run.C(9) + " To " + run.C(3) +
                     run.cfg.ConvertFormat.str() + " Format!");
    WipeFile(run, run.UploadDir.str() + old_name);
    Say(run, " All Done!");
    RemoteLine(run, run.Ansi(6) + " All Done!");
    FinishStage(run, kConvertLabel, StageState::kDone);
  } else {
    if (packed) {
      LogLine(run, run.C(7) + "  Error Converting " + run.C(2) + target +
                       " [DosExitCode=" + DecimalText(packed->Ended() ? packed->exec.code : 0) +
                       " DosError=" + DecimalText(packed->exec.dos_error) + "]");
      Say(run, " Error Converting File!");
      RemoteLine(run, run.Ansi(6) + " Error Converting File!");
      // Whatever the packer left under the new name is no complete archive; the name was free
      // before it ran, so nobody else's file is erased.
      if (EntryExists(run, target_path)) run.dos.Erase(target_path);
    }
    run.UploadName = old_name;
    run.RunOk = false;
    FinishStage(run, kConvertLabel, StageState::kFailed);
  }
}

}  // namespace

void ConvertUpload(RunContext& run) {
  if (!run.cfg.ConvertUploads || run.UploadIsGif || run.UploadNotArchive) return;
  // An archive under a name that says otherwise keeps its name: the new one would be made
  // from a name that never said what the file is.
  if (!KindOfFile(run.dos, run.UploadPath()).name_agrees) return;
  const Archiver* packer = PackerFor(run.cfg.ConvertFormat.view());
  if (packer == nullptr) return;

  const std::string old_name = run.UploadName.str();
  const std::string base = old_name.substr(0, std::min(old_name.find('.'), kMaxBase));
  const std::string target = base + "." + run.cfg.ConvertFormat.str();
  if (target == old_name) return;

  if (const auto dirs = ReadListFile(run, "NOCNVRT.LST");
      dirs && ListedInNoConvertDirs(*dirs, run.UploadDir.view())) {
    LogLine(run, run.C(2) + "  " + run.UploadPath() + " was not converted. See the NOCNVRT.LST");
    RefreshStatus(run);
    SayLine(run, run.UploadDir.str() + " is specified as NoConvert");
    return;
  }
  if (const auto files = ReadListFile(run, "NOCNVRT.FIL");
      files && ListedInNoConvertFiles(*files, base, old_name)) {
    LogLine(run, run.C(2) + "  " + run.UploadPath() + " was not converted. See the NOCNVRT.FIL");
    RefreshStatus(run);
    SayLine(run, run.UploadPath() + " is specified in the NoConvert.Fil");
    return;
  }
  // The new name goes into a path and a command tail.
  if (!IsPlainDosName(target)) {
    SkipUnfitName(run, target);
    return;
  }
  // The packers add to an existing archive (or replace it): somebody else's file of that name
  // must stay as it is, and so does this upload.
  const std::string target_path = run.UploadDir.str() + target;
  if (EntryExists(run, target_path)) {
    SkipExisting(run, target);
    return;
  }

  const std::string work_dir = run.cfg.ConvertWorkDir.str();
  CreateWorkDir(run, work_dir);
  StageLabel(run, kConvertLabel, StageState::kRunning);
  RefreshStatus(run);
  Say(run, "Converting " + old_name + " to " + target + " format,");
  RemoteLine(run, run.Ansi(6) + "Converting " + run.Ansi(7) + old_name + " To " + target +
                      run.Ansi(3) + " Please Wait...");

  // Without a directory of its own the stage could pack files that are not the upload's, and
  // emptying it afterwards would erase them.
  const bool own_work_dir = HoldsWorkDir(run, work_dir) && WorkDirEntries(run, work_dir).empty();
  Repack(run, *packer, old_name, target, target_path, work_dir, own_work_dir);
  if (own_work_dir) RemoveWorkDir(run, work_dir);
}

}  // namespace kelvane::scanner
