#include "scanner/checks/extraction.h"

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/attributes.h"
#include "platform/dos/find.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/archive_kind.h"
#include "scanner/core/archivers.h"
#include "scanner/core/end_of_run.h"
#include "scanner/core/program_runner.h"
#include "scanner/core/remote_output.h"
#include "scanner/core/status_screen.h"
#include "scanner/core/upload_files.h"
#include "scanner/core/work_dirs.h"

namespace kelvane::scanner {

namespace {

// The free space must exceed four times the archive's size before unpacking looks safe.
constexpr std::uint16_t kUnpackSpaceFactor = 4;

}  // namespace

std::optional<ProgramEnd> ExtractArchive(RunContext& run, std::string_view archive_path,
                                         std::string_view target_dir) {
  if (run.UploadNotArchive || run.UploadIsGif) return std::nullopt;
  ShowFreeSpace(run);

  if (ShortOfSpace(run, archive_path, kUnpackSpaceFactor)) {
    LogLine(run, run.C(7) + "  Not Enough Space to UnCompress " + run.UploadName.str());
    RefreshStatus(run);
    WriteBeeps(run, 1);
    SayLine(run, " Not Enough Space to UnCompress " + run.UploadName.str());
    // Only a warning: the archiver itself fails if the disk really fills.
  }

  const std::uint8_t kind = KindOfFile(run.dos, archive_path).kind;
  const Archiver* extractor = ArchiverFor(kind);
  if (extractor == nullptr) return std::nullopt;
  run.ExtProgram = extractor->extractor;
  run.ExtParams = std::string(extractor->extract_switch) + std::string(archive_path) + " " +
                  std::string(target_dir) + std::string(extractor->target_suffix);

  RefreshStatus(run);
  Say(run, "UnCompressing " + std::string(archive_path));
  RemoteLine(run, "UnCompressing file, Please Wait...");

  const ProgramEnd unpacked = RunProgram(run, run.ExtProgram.str(), run.ExtParams.str());
  run.ScanExitCode = unpacked.Result();
  if (unpacked.Ended() && unpacked.exec.code != 0) {
    ReportError(run, unpacked.exec.code,
                " [UnCompressing " + run.ExtProgram.str() + " " + run.ExtParams.str() + "]");
    run.RunOk = false;
    Say(run, " Error Uncompressing!");
  } else if (!unpacked.Ended()) {
    // An archiver that was not found, not started or did not end has unpacked nothing
    // that can be relied on.
    Say(run, " Error Uncompressing!");
  } else {
    Say(run, " All Done!");
  }
  return unpacked;
}

bool UnpackForScan(RunContext& run, std::string_view archive_path, std::string_view target_dir,
                   UnpackInto into) {
  // What is no archive is scanned as it lies.
  if (run.UploadNotArchive || run.UploadIsGif) return true;
  const std::string target{target_dir};
  // A leftover that could not be emptied would be scanned as if it came from this upload.
  if (into == UnpackInto::kEmptyDir && !WorkDirEntries(run, target).empty()) {
    FailUnverified(run, "UnCompressing: the work directory " + target + " is not empty");
    return false;
  }
  const std::optional<ProgramEnd> unpacked = ExtractArchive(run, archive_path, target_dir);
  if (!unpacked || !unpacked->Ended() || unpacked->exec.code != 0) {
    FailUnverified(run, "UnCompressing " + std::string(archive_path) + ": " +
                            (unpacked ? RunFailureText(*unpacked, run.ExtProgram.str())
                                      : std::string("no archiver unpacks it")));
    return false;
  }
  if (into == UnpackInto::kEmptyDir) {
    // What the upload itself holds, apart from what inner archives add later.
    for (const ToolFact& fact : unpacked->report) {
      if (fact.kind == "MEMBER" && fact.fields.size() >= 2) {
        run.UploadMembers.push_back({fact.fields[0], fact.fields[1]});
      }
    }
  }
  return HoldsOnlyPlainNames(run, target);
}

bool HoldsOnlyPlainNames(RunContext& run, std::string_view dir) {
  for (const std::string& name : WorkDirEntries(run, dir)) {
    if (!IsPlainDosName(name)) {
      // The name itself is not repeated: it may hold control characters for the log.
      FailUnverified(run, "UnCompressing: a member in " + std::string(dir) +
                              " has a name that is not a plain DOS name");
      RefreshStatus(run);
      Say(run, "Unsafe member name in " + std::string(dir));
      return false;
    }
  }
  return true;
}

}  // namespace kelvane::scanner
