#include "scanner/core/dir_listing.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/pascal.h"
#include "common/tag_records.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/end_of_run.h"
#include "scanner/core/process_end.h"
#include "scanner/core/remote_output.h"
#include "scanner/core/status_screen.h"
#include "scanner/core/tag_files.h"
#include "scanner/core/upload_files.h"

namespace kelvane::scanner {
namespace {

constexpr std::string_view kReadLabel = " Reading the DIR file.. ";
constexpr std::string_view kUpdateLabel = " Updating the DIR file.. ";

// Records fetched per host read: a DIR file of tens of thousands of records is searched in a
// few reads instead of one call per record.
constexpr std::uint32_t kRecordsPerBlock = 1024;

constexpr RecordField<DirRecordMember> kNameField = kDirRecordFields[0];
static_assert(kNameField.name == "Name");
constexpr RecordField<DirRecordMember> kDescriptionField = kDirRecordFields[1];
static_assert(kDescriptionField.name == "Description");

Str<12> RecordName(std::span<const std::uint8_t> record) {
  return Str<12>::Decode(record.subspan(kNameField.offset, kNameField.width));
}

// The form a DIR record's name and the upload's name are compared in: PadName83 with a blank,
// upper-cased. Both stages search with it, so that the record rewritten at the end is the one
// read at the start; TAG and other tools store names padded or not, in upper or lower case.
// Built in place, since the search makes one per record of files of many thousand records.
struct ListingKey {
  std::array<char, 12> chars{};
  std::size_t size = 0;
  bool operator==(const ListingKey&) const = default;
};

ListingKey ListingKeyOf(std::string_view name) {
  constexpr std::size_t kBase = 8;
  constexpr std::size_t kExtension = 3;
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  ListingKey key;
  key.chars.fill(' ');
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, std::min(dot, kBase));
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1, kExtension);
  std::transform(base.begin(), base.end(), key.chars.begin(), upper);
  key.chars[kBase] = '.';
  std::transform(extension.begin(), extension.end(), key.chars.begin() + kBase + 1, upper);
  key.size = kBase + 1 + extension.size();
  return key;
}

// How a search of the DIR file ended.
struct SearchResult {
  std::uint32_t found = 0;                     ///< the matching record, 0 for none
  std::optional<std::uint32_t> failed_record;  ///< the record a read failed on
};

// Walks the records from `first` in blocks and returns the first record after record 0 whose
// name has the listing key `key`. A block that comes back shorter than the file's size
// promises is a read error on its first missing record.
SearchResult SearchRecords(dos::RecordFile& file, std::uint32_t first, const ListingKey& key) {
  SearchResult result;
  const std::uint32_t count = file.RecordCount();
  if (first >= count) return result;
  // A small area's file is read in one go, without a block sized for the largest.
  std::vector<std::uint8_t> block(std::size_t{std::min(kRecordsPerBlock, count - first)} *
                                  kDirRecordSize);
  for (std::uint32_t start = first; start < count;) {
    const std::uint32_t wanted = std::min(kRecordsPerBlock, count - start);
    const std::uint32_t got = file.ReadRecords(start, wanted, block);
    for (std::uint32_t k = 0; k < got; ++k) {
      const std::uint32_t i = start + k;
      // A match at record 0 is the area's header, never a file.
      if (i == 0) continue;
      const auto record = std::span<const std::uint8_t>(block).subspan(
          std::size_t{k} * kDirRecordSize, kDirRecordSize);
      if (ListingKeyOf(RecordName(record)) == key) {
        result.found = i;
        return result;
      }
    }
    if (got < wanted) {
      result.failed_record = start + got;
      return result;
    }
    start += got;
  }
  return result;
}

enum class RecordStep { kReading, kWriting };

void ReportRecordError(RunContext& run, dos::IoResult code, RecordStep step,
                       std::string_view dir_file_path, std::uint32_t record_no) {
  ReportError(run, code,
              " [" + std::string(dir_file_path) + "] Error " +
                  (step == RecordStep::kReading ? "Reading" : "Writing") + " Record " +
                  NumberText(static_cast<std::int32_t>(record_no)) + "...");
}

std::uint16_t SizeInBlocks(std::int64_t size_bytes) {
  if (size_bytes <= 0) return 0;
  if (size_bytes < 130) return 1;
  const std::int64_t blocks = size_bytes / 128;
  // The field is 16 bits wide; a larger file (8 MiB and more) is listed at the largest size it
  // can hold rather than at a wrapped-around small one.
  constexpr std::int64_t kMaxBlocks = std::numeric_limits<std::uint16_t>::max();
  return static_cast<std::uint16_t>(std::min(blocks, kMaxBlocks));
}

}  // namespace

std::string PadName83(std::string_view name, char pad) {
  const std::size_t dot = name.find('.');
  std::string base(name.substr(0, std::min<std::size_t>(dot, 8)));
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1, 3);
  base.resize(8, pad);
  return base + "." + std::string(extension);
}

std::string BaseName(std::string_view name) {
  return std::string(name.substr(0, name.find('.')));
}

bool ReadDirEntry(RunContext& run, std::string_view dir, std::string_view name,
                  std::string_view dir_file_path) {
  // The upload directory stays current for the stages that follow: no guard here.
  run.dos.ChangeDirectory(dos::WithoutTrailingBackslash(dir));
  StageLabel(run, kReadLabel, StageState::kRunning);
  RefreshStatus(run);
  Say(run, "Reading " + run.DirFilePath.str() + " Please Wait... ");
  const ListingKey pattern = ListingKeyOf(name);

  dos::RecordFile file;
  if (const dos::IoResult opened =
          file.Open(run.dos, dir_file_path, kDirRecordSize, dos::RecordAccess::kRead);
      opened != dos::kOk) {
    RemoteLine(run, "Error Opening the " + run.DirFilePath.str());
    ReportError(run, opened, " [" + std::string(dir_file_path) + "] Error Opening File...");
    // The upload itself is there, unchecked: it must not stay in the area as if it had passed.
    FailUnverified(run, "The DIR file " + std::string(dir_file_path) +
                            " could not be opened, DOS error " + DecimalText(opened));
    EndOfRun(run);
  }

  const SearchResult search = SearchRecords(file, 0, pattern);
  bool read_ok = !search.failed_record.has_value();
  if (search.failed_record) {
    ReportRecordError(run, dos::kDiskReadError, RecordStep::kReading, dir_file_path,
                      *search.failed_record);
  } else {
    // No match leaves record 0, the area's header, as the description's source.
    std::array<std::uint8_t, kDirRecordSize> bytes{};
    const dos::IoResult read = file.Read(search.found, bytes);
    if (read == dos::kOk) {
      // The caller's own words go into the log, USER#.MSG and the bulletin; the record itself
      // keeps them as he wrote them.
      run.UploadDescription = CallerText(DecodeDirRecord(bytes).Description.view());
      run.UploadListed = search.found != 0;
    } else {
      ReportRecordError(run, read, RecordStep::kReading, dir_file_path, search.found);
      read_ok = false;
    }
  }
  const bool closed = file.Close() == dos::kOk;

  FinishStage(run, kReadLabel, read_ok ? StageState::kDone : StageState::kFailed);
  LogLine(run, run.C(3) + "  \"" + run.UploadDescription.str() + "\"");
  return read_ok && closed;
}

bool UpdateDirEntry(RunContext& run, std::string_view dir, std::string_view name,
                    std::string_view dir_file_path) {
  dos::CurrentDirectoryGuard back_to_start(run.dos);
  StageLabel(run, kUpdateLabel, StageState::kRunning);
  RefreshStatus(run);
  Say(run, "UpDating " + run.DirFilePath.str() + " Please Wait... ");
  run.dos.ChangeDirectory(dos::WithoutTrailingBackslash(dir));
  // The record is found under the name the file was uploaded as, whatever it is called now.
  const ListingKey pattern = ListingKeyOf(run.OriginalUploadName.view());

  dos::RecordFile file;
  const dos::IoResult opened =
      file.Open(run.dos, dir_file_path, kDirRecordSize, dos::RecordAccess::kReadWrite);
  if (opened != dos::kOk) {
    // Without a word of why, the SysOp would only see that the run aborted.
    ReportError(run, opened, " [" + std::string(dir_file_path) + "] Error Opening File...");
    LogLine(run, run.C(7) + "  " + std::string(dir_file_path) + run.C(3) +
                     " could not be opened for writing, DOS error " + NumberText(opened));
    RefreshStatus(run);
    Say(run, "Error Opening " + run.DirFilePath.str());
    run.clock.Delay(1000);
    run.RunOk = false;
    run.ScanExitCode = 256;
    // The upload directory stays current, as after reading the entry.
    back_to_start.Keep();
    return false;
  }

  const SearchResult search = SearchRecords(file, 1, pattern);
  if (search.failed_record) {
    ReportRecordError(run, dos::kDiskReadError, RecordStep::kReading, dir_file_path,
                      *search.failed_record);
    file.Close();
    FinishStage(run, kUpdateLabel, StageState::kFailed);
    return false;
  }
  if (search.found == 0) {
    // An upload the listing does not hold leaves the upload directory current, as after
    // reading the entry.
    back_to_start.Keep();
    return false;
  }

  std::array<std::uint8_t, kDirRecordSize> bytes{};
  RecordStep step = RecordStep::kReading;
  dos::IoResult result = file.Read(search.found, bytes);
  if (result == dos::kOk) {
    DirRecord record = DecodeDirRecord(bytes);
    const std::string upload_path = std::string(dir) + std::string(name);
    record.Name = PadName83(name, ' ');
    record.SizeBlocks = SizeInBlocks(FileSizeOf(run, upload_path));
    step = RecordStep::kWriting;
    std::array<std::uint8_t, kDirRecordSize> written = EncodeDirRecord(record);
    if (run.DescriptionFromArchive) {
      // The counted string gets the new length and text; the bytes after the text stay as
      // read, as in every counted string TAG's records hold.
      run.UploadDescription.Encode(
          std::span(written).subspan(kDescriptionField.offset, kDescriptionField.width));
    }
    result = file.Write(search.found, written);
  }
  if (result != dos::kOk) {
    ReportRecordError(run, result, step, dir_file_path, search.found);
    file.Close();
    FinishStage(run, kUpdateLabel, StageState::kFailed);
    return false;
  }
  const bool closed = file.Close() == dos::kOk;
  FinishStage(run, kUpdateLabel, StageState::kDone);
  return closed;
}

}  // namespace kelvane::scanner
