#include "scanner/checks/crc_test.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/pascal.h"
#include "platform/dos/file_identity.h"
#include "platform/dos/files.h"
#include "scanner/checks/file_size.h"
#include "scanner/checks/program_runner.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/end_of_run.h"
#include "scanner/core/status_screen.h"
#include "scanner/core/work_dirs.h"
#include "scanner/remote/remote_output.h"

namespace kelvane::scanner {

namespace {

constexpr std::string_view kCrcLabel = "Checking CRC in Upload!";
constexpr std::size_t kCopyBlockBytes = 4096;

/// One archiver's test command.
struct Tester {
  std::uint8_t kind;
  std::string_view screen_text;
  std::string_view program;
  std::string_view test_switch;
};

constexpr std::array<Tester, 6> kTesters = {{
    {kKindZip, "Testing CRC in ZIPFILE - ", "PKUNZIP.EXE", " -t "},
    {kKindLzh, "Testing CRC in LZHFILE - ", "LHA.EXE", " t "},
    {kKindArc, "Testing CRC in ARCFILE - ", "PKXARC.COM", " -t "},
    {kKindPak, "Testing CRC in PAKFILE - ", "PAK.EXE", " t "},
    {kKindZoo, "Testing CRC in ZOOFILE - ", "ZOO.EXE", " -t "},
    {kKindArj, "Testing CRC in ARJFILE - ", "ARJ.EXE", " t "},
}};

const Tester* TesterFor(std::uint8_t kind) {
  for (const Tester& tester : kTesters) {
    if (tester.kind == kind) return &tester;
  }
  return nullptr;
}

constexpr int kMaxQuarantineNumber = 999;

enum class CopyOutcome { kCopied, kNameTaken, kFailed };

std::string ThreeDigits(int n) {
  const std::string digits = std::to_string(n);
  return std::string(3 - digits.size(), '0') + digits;
}

void ReportCopyFailure(RunContext& run, dos::IoResult code, std::string_view source,
                       std::string_view destination) {
  ReportError(run, code,
              " [Copying " + std::string(source) + " to " + std::string(destination) + "] ");
}

CopyOutcome CopyToNewFile(RunContext& run, std::string_view source, std::string_view destination);

}  // namespace

void TestArchiveCrc(RunContext& run) {
  if (!run.cfg.CrcCheck || run.UploadNotArchive || run.UploadIsGif) return;
  StageLabel(run, kCrcLabel, StageState::kRunning);

  const std::string remembered = run.dos.CurrentDirectory();
  run.dos.ChangeDirectory(dos::WithoutTrailingBackslash(run.UploadDir.str()));

  const Tester* tester = TesterFor(ArchiveKind(run.UploadPath()));
  if (tester == nullptr) {
    run.dos.ChangeDirectory(remembered);
    return;
  }
  RefreshStatus(run);
  Say(run, std::string(tester->screen_text) + run.UploadName.str());
  run.ExtProgram = tester->program;
  run.ExtParams = std::string(tester->test_switch) + run.UploadPath();

  RemoteText(run, run.Ansi(6) + "Testing CRC -  " + run.Ansi(7) + run.UploadName.str());

  const std::uint16_t result = RunProgram(run, run.ExtProgram.str(), run.ExtParams.str());
  run.ScanExitCode = result;

  // Only a tester that ran to its end has judged the archive; one that was not found, not
  // started or did not end normally has said nothing, so nothing may pass or be damaged.
  if (!run.RunEnded) {
    // The announcement has no line end yet; the caller's next text must not run on from it.
    RemoteLine(run, "");
    FinishStage(run, kCrcLabel, StageState::kFailed);
    FailUnverified(run, "CRC test: " + RunFailureText(run, run.ExtProgram.str()));
    run.dos.ChangeDirectory(remembered);
    return;
  }

  if (result == 0) {
    RemoteLine(run, run.Ansi(7) + " CRC Check Passed!");
    Say(run, "CRC Check Passed!");
    FinishStage(run, kCrcLabel, StageState::kDone);
    run.dos.ChangeDirectory(remembered);
    return;
  }

  // The tester ran and found the archive damaged.
  FinishStage(run, kCrcLabel, StageState::kFailed);
  run.RunOk = false;
  ReportError(run, run.RunExitCode, " [Check CRC] " + run.ExtProgram.str() + run.ExtParams.str());
  RefreshStatus(run);
  WriteBeeps(run, 2);
  Say(run, "Bad CRC in -  " + run.UploadName.str());
  RemoteLine(run, "");
  RemoteLine(run, run.Ansi(6) + " Bad CRC in -  " + run.Ansi(7) + run.UploadName.str());
  RemoteLine(run, run.Ansi(6) + " File Deleted and Kelvane Aborting... ");
  LogLine(run, run.C(3) + "  A Possible " + run.C(8) + "CRC Error " + run.C(3) +
                   "was detected in " + run.C(7) + run.UploadName.str());
  // Without a complete copy in BadCrcDir the upload is the only one there is: keep it.
  if (SaveBadCrcUpload(run)) WipeFile(run, run.UploadPath());
  EndOfRun(run);
}

bool SaveBadCrcUpload(RunContext& run) {
  std::string destination = QuarantinePath(run, run.cfg.BadCrcDir.str(), run.UploadName.str());
  RefreshStatus(run);
  Say(run, "Saving File to " + destination);
  LogLine(run, run.C(2) + "  " + run.UploadName.str() + run.C(3) + " moved to " + run.C(2) +
                   destination);
  CreateWorkDir(run, run.cfg.BadCrcDir.str());
  const bool copied = CopyToQuarantine(run, run.cfg.BadCrcDir.str(), destination);
  if (!copied) LogUploadKept(run, destination);
  SendTextFile(run, "BAD-CRC");
  return copied;
}

void LogUploadKept(RunContext& run, std::string_view destination) {
  LogLine(run, run.C(7) + "  " + run.UploadName.str() + run.C(3) + " could not be copied to " +
                   run.C(2) + std::string(destination) + run.C(3) + ", it stays in " + run.C(2) +
                   run.UploadDir.str());
}

bool CopyFile(RunContext& run, std::string_view source, std::string_view destination) {
  const CopyOutcome outcome = CopyToNewFile(run, source, destination);
  if (outcome == CopyOutcome::kNameTaken) {
    ReportCopyFailure(run, dos::kAccessDenied, source, destination);
  }
  return outcome == CopyOutcome::kCopied;
}

namespace {

CopyOutcome CopyToNewFile(RunContext& run, std::string_view source, std::string_view destination) {
  // Reading and writing one file (the destination another name or a link of the source) would
  // cut the upload to nothing and call that a copy.
  if (dos::SameEntry(run.dos, source, destination)) {
    ReportCopyFailure(run, dos::kAccessDenied, source, destination);
    return CopyOutcome::kFailed;
  }
  dos::RecordFile in;
  dos::IoResult result = in.Open(run.dos, source, 1, dos::RecordAccess::kRead);
  if (result != dos::kOk) {
    ReportCopyFailure(run, result, source, destination);
    return CopyOutcome::kFailed;
  }
  // Created exclusively: a file of that name (another node's quarantined upload) is never
  // replaced.
  std::uint8_t existing_attributes = 0;
  const bool taken = run.dos.GetAttributes(destination, existing_attributes) == dos::kOk;
  dos::TextFile out;
  result = out.CreateNew(run.dos, destination);
  if (result != dos::kOk) {
    if (taken || run.dos.GetAttributes(destination, existing_attributes) == dos::kOk) {
      return CopyOutcome::kNameTaken;
    }
    ReportCopyFailure(run, result, source, destination);
    return CopyOutcome::kFailed;
  }

  const std::uint32_t size_bytes = in.RecordCount();
  RefreshStatus(run);
  SayLine(run, "Copying " + run.UploadName.str() + " " +
                   DecimalText(static_cast<std::int32_t>(size_bytes)) + " bytes...");

  std::vector<std::uint8_t> block(kCopyBlockBytes);
  std::uint32_t copied_bytes = 0;
  dos::IoResult write_result = dos::kOk;
  for (;;) {
    const std::uint32_t read = in.ReadRecords(copied_bytes, kCopyBlockBytes, block);
    if (read == 0) break;
    write_result = out.Write(std::string_view(reinterpret_cast<const char*>(block.data()), read));
    if (write_result != dos::kOk) break;
    copied_bytes += read;
  }
  const dos::IoResult close_result = out.Close();
  in.Close();

  dos::IoResult failure = write_result != dos::kOk ? write_result : close_result;
  // A read that stopped early leaves a destination shorter than the source.
  if (failure == dos::kOk && (copied_bytes != size_bytes ||
                              FileSizeOf(run, destination) != static_cast<double>(size_bytes))) {
    failure = copied_bytes != size_bytes ? dos::kDiskReadError : dos::kDiskWriteError;
  }
  if (failure != dos::kOk) {
    // A partial copy must not pass for the file.
    run.dos.Erase(destination);
    ReportCopyFailure(run, failure, source, destination);
    return CopyOutcome::kFailed;
  }
  return CopyOutcome::kCopied;
}

}  // namespace

std::string QuarantinePath(RunContext& run, std::string_view dir, std::string_view name) {
  const std::string prefix = std::string(dir) + "\\";
  std::uint8_t attributes = 0;
  const std::string plain = prefix + std::string(name);
  if (run.dos.GetAttributes(plain, attributes) != dos::kOk) return plain;
  const std::string base(name.substr(0, name.find('.')));
  for (int n = 1; n <= kMaxQuarantineNumber; ++n) {
    const std::string numbered = prefix + base + "." + ThreeDigits(n);
    if (run.dos.GetAttributes(numbered, attributes) != dos::kOk) return numbered;
  }
  return plain;
}

bool CopyToQuarantine(RunContext& run, std::string_view dir, std::string& destination) {
  // A quarantine directory that is the upload directory under another spelling would hold the
  // "quarantined" copy next to the upload, and a wipe would then leave it in the file area.
  if (dos::SameEntry(run.dos, dir, dos::WithoutTrailingBackslash(run.UploadDir.str()))) {
    ReportError(run, dos::kAccessDenied,
                " [Copying " + run.UploadPath() + " to " + destination +
                    "] the quarantine directory is the upload directory");
    return false;
  }
  for (int attempt = 0; attempt <= kMaxQuarantineNumber; ++attempt) {
    switch (CopyToNewFile(run, run.UploadPath(), destination)) {
      case CopyOutcome::kCopied:
        return true;
      case CopyOutcome::kFailed:
        return false;
      case CopyOutcome::kNameTaken: {
        // Another node took the name since we looked: the next free one, logged.
        const std::string next = QuarantinePath(run, dir, run.UploadName.str());
        if (next == destination) break;
        destination = next;
        LogLine(run, run.C(2) + "  " + run.UploadName.str() + run.C(3) + " saved as " + run.C(2) +
                         destination);
        continue;
      }
    }
    break;
  }
  ReportCopyFailure(run, dos::kAccessDenied, run.UploadPath(), destination);
  return false;
}

void WipeFile(RunContext& run, std::string_view path) {
  {
    dos::RecordFile probe;
    if (probe.Open(run.dos, path, 1, dos::RecordAccess::kRead) != dos::kOk) return;
  }
  {
    // Cut to zero first, so an undelete brings back no contents.
    dos::RecordFile emptied;
    if (emptied.Create(run.dos, path, 1) == dos::kOk) emptied.Close();
  }
  const dos::IoResult erased = run.dos.Erase(path);
  if (erased != dos::kOk) {
    ReportError(run, erased, " [Deleting " + std::string(path) + "] ");
    return;
  }
  LogLine(run, "  " + std::string(path) + " Deleted");
  RefreshStatus(run);
  Say(run, "File " + std::string(path) + " deleted...");
  run.ScanExitCode = 0;
}

}  // namespace kelvane::scanner
