#include "scanner/core/upload_files.h"

#include <cstdint>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "common/pascal.h"
#include "common/text_lines.h"
#include "platform/dos/file_identity.h"
#include "platform/dos/files.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/hold.h"

namespace kelvane::scanner {
namespace {

constexpr std::size_t kMaxBase = 8;
constexpr std::size_t kMaxExtension = 3;
constexpr std::size_t kCopyBlockBytes = 4096;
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

bool IsNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // No blank, quote, separator, wildcard, redirection or control character: nothing that a
  // command tail splits at or a path reads as structure.
  return std::string_view("$%-_@~!#&^(){}").find(c) != std::string_view::npos;
}

bool IsNamePart(std::string_view part, std::size_t max_length) {
  if (part.empty() || part.size() > max_length) return false;
  for (char c : part) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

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

  // Offsets and sizes are 64 bits: an upload of 4 GiB and more is copied to its end.
  const std::uint64_t size_bytes = in.RecordCount();
  RefreshStatus(run);
  SayLine(run, "Copying " + run.UploadName.str() + " " + std::to_string(size_bytes) + " bytes...");

  std::vector<std::uint8_t> block(kCopyBlockBytes);
  std::uint64_t copied_bytes = 0;
  dos::IoResult write_result = dos::kOk;
  for (;;) {
    const std::size_t read = in.ReadRecords(copied_bytes, kCopyBlockBytes, block);
    if (read == 0) break;
    write_result = out.Write(std::string_view(reinterpret_cast<const char*>(block.data()), read));
    if (write_result != dos::kOk) break;
    copied_bytes += read;
  }
  const dos::IoResult close_result = out.Close();
  in.Close();

  dos::IoResult failure = write_result != dos::kOk ? write_result : close_result;
  // A read that stopped early leaves a destination shorter than the source.
  const auto written_bytes = static_cast<std::uint64_t>(FileSizeOf(run, destination));
  if (failure == dos::kOk && (copied_bytes != size_bytes || written_bytes != size_bytes)) {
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

bool EntryExists(const RunContext& run, std::string_view path) {
  std::uint8_t attributes = 0;
  return run.dos.GetAttributes(path, attributes) == dos::kOk;
}

std::optional<std::vector<std::string>> ReadListFile(RunContext& run, std::string_view name) {
  const std::optional<std::string> bytes =
      dos::ReadWholeFile(run.dos, run.StartDir.str() + "\\" + std::string(name));
  if (!bytes) return std::nullopt;
  return SplitDosLines(*bytes);
}

bool IsPlainDosName(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return IsNamePart(name, kMaxBase);
  return IsNamePart(name.substr(0, dot), kMaxBase) &&
         IsNamePart(name.substr(dot + 1), kMaxExtension);
}

std::int64_t FileSizeOf(RunContext& run, std::string_view path) {
  // Opened for reading only: a read-only upload has a size too.
  dos::RecordFile file;
  if (file.Open(run.dos, path, 1, dos::RecordAccess::kRead) != dos::kOk) return 0;
  // A host size always fits: it is a signed 64-bit offset there too.
  const auto size = static_cast<std::int64_t>(file.RecordCount());
  file.Close();
  return size;
}

int SpaceDriveNumber(std::string_view path) {
  if (path.empty()) return 0;
  char letter = path[0];
  letter = UpperAscii(letter);
  // Only A to N have a drive number of their own here; the rest count as the current drive.
  if (letter >= 'A' && letter <= 'N') return letter - 'A' + 1;
  return 0;
}

bool SpaceIsShort(std::int64_t free_bytes, std::int64_t size_bytes, std::uint16_t factor) {
  if (free_bytes < 0) return true;
  if (factor == 0 || size_bytes <= 0) return free_bytes <= 0;
  // free <= factor * size without forming the product, which a file of some hundred GB times
  // the factor could carry past 64 bits: with free = q * factor + r (0 <= r < factor), that is
  // q <= size when r is 0 and q < size otherwise.
  const std::int64_t q = free_bytes / factor;
  const std::int64_t r = free_bytes % factor;
  return r == 0 ? q <= size_bytes : q < size_bytes;
}

bool ShortOfSpace(RunContext& run, std::string_view path, std::uint16_t factor) {
  const dos::CurrentDirectoryGuard back_to_start(run.dos);
  // The figure of the file system the file lies on: on the host one drive may span several.
  std::int64_t free_space = run.dos.FreeSpaceAt(path);
  if (free_space < 0) free_space = run.dos.FreeSpace(SpaceDriveNumber(path));
  return SpaceIsShort(free_space, FileSizeOf(run, path), factor);
}

bool CopyFile(RunContext& run, std::string_view source, std::string_view destination) {
  const CopyOutcome outcome = CopyToNewFile(run, source, destination);
  if (outcome == CopyOutcome::kNameTaken) {
    ReportCopyFailure(run, dos::kAccessDenied, source, destination);
  }
  return outcome == CopyOutcome::kCopied;
}

std::string QuarantinePath(RunContext& run, std::string_view dir, std::string_view name) {
  const std::string prefix = std::string(dir) + "\\";
  // The copy's note goes beside it under its name: a name whose note name is taken (a note
  // left behind by a copy the SysOp removed) is not free either.
  const auto free = [&](const std::string& path) {
    std::uint8_t attributes = 0;
    return run.dos.GetAttributes(path, attributes) != dos::kOk &&
           run.dos.GetAttributes(path + std::string(kHoldNoteExtension), attributes) != dos::kOk;
  };
  const std::string plain = prefix + std::string(name);
  if (free(plain)) return plain;
  const std::string base(name.substr(0, name.find('.')));
  for (int n = 1; n <= kMaxQuarantineNumber; ++n) {
    const std::string numbered = prefix + base + "." + ThreeDigits(n);
    if (free(numbered)) return numbered;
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

void LogUploadKept(RunContext& run, std::string_view destination) {
  LogLine(run, run.C(7) + "  " + run.UploadName.str() + run.C(3) + " could not be copied to " +
                   run.C(2) + std::string(destination) + run.C(3) + ", it stays in " + run.C(2) +
                   run.UploadDir.str());
}

void WipeFile(RunContext& run, std::string_view path) {
  {
    dos::RecordFile probe;
    if (probe.Open(run.dos, path, 1, dos::RecordAccess::kRead) != dos::kOk) return;
  }
  // Another name of the file (a hard link an archive restored, say) lies outside what this
  // wipe means: cutting the contents would empty that file too.
  if (dos::LinkCount(run.dos, path).value_or(1) > 1) {
    ReportError(run, dos::kAccessDenied,
                " [Deleting " + std::string(path) + "] the file has other names on the host");
    return;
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
