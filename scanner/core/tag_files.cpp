/*
 * Finds the BBS's data directory and looks the caller up there. ReadStatusDat must run first,
 * because it builds the UserListPath that ReadCallerRecord opens. A failure on STATUS.DAT, or on
 * opening the user list, goes through StartUpFailure and ends the process, while a caller without
 * a matching record leaves the user fields as they were.
 */
#include "scanner/core/tag_files.h"

#include <array>
#include <string>

#include "common/pascal.h"
#include "common/tag_records.h"
#include "platform/dos/find.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/process_end.h"

namespace kelvane::scanner {
namespace {

[[noreturn]] void StartUpFailure(RunContext& run, dos::IoResult code, const std::string& text) {
  run.ScanExitCode = code;
  ReportError(run, code, text);
  run.RunOk = false;
  EndProcess(code);
}

void ReadStatusDat(RunContext& run) {
  const std::string bbs_path = run.cfg.BbsPath.str();
  dos::FindSearch search;
  dos::SearchRec found;
  const dos::IoResult searched = search.First(run.dos, bbs_path + "\\Status.dat",
                                              dos::kAttrReadOnly | dos::kAttrArchive, found);
  run.ScanExitCode = searched;
  if (searched != dos::kOk) {
    StartUpFailure(run, searched, " [" + bbs_path + "\\STATUS.DAT] File Not Found...");
  }

  dos::RecordFile status;
  const dos::IoResult opened =
      status.Open(run.dos, bbs_path + "\\Status.Dat", kStatusRecordSize, dos::RecordAccess::kRead);
  if (opened != dos::kOk) {
    StartUpFailure(run, opened, " [" + bbs_path + "\\STATUS.DAT] Error Opening File...");
  }
  std::array<std::uint8_t, kStatusRecordSize> record{};
  const dos::IoResult read = status.Read(0, record);
  // Closed before the result is checked, since StartUpFailure does not return.
  status.Close();
  if (read != dos::kOk) {
    // A STATUS.DAT shorter than its record gives no GFILES directory to work with.
    StartUpFailure(run, read, " [" + bbs_path + "\\STATUS.DAT] Error Reading File...");
  }
  run.cfg.GfilesDir = DecodeStatusRecord(record).GfilesDir.view();
  // No separator is added, so GfilesDir has to end in a backslash already.
  run.UserListPath = run.cfg.GfilesDir.str() + "USER.LST";
}

void ReadCallerRecord(RunContext& run) {
  dos::RecordFile users;
  const dos::IoResult opened =
      users.Open(run.dos, run.UserListPath, kUserRecordSize, dos::RecordAccess::kRead);
  run.ScanExitCode = opened;
  if (opened != dos::kOk) StartUpFailure(run, opened, " [USERLST] Error Opening File...");

  const std::optional<std::int16_t> n = ParseInt16(run.UserNumberText);
  std::array<std::uint8_t, kUserRecordSize> record{};
  // The user number is itself the record index, counted from 0: user 5 is read from the sixth
  // record. The sign is tested before the cast, which would turn -1 into record 4294967295.
  if (n && *n >= 0 && users.Read(static_cast<std::uint32_t>(*n), record) == dos::kOk) {
    const UserRecord user = DecodeUserRecord(record);
    // A record counts as the caller's only when it carries his number.
    if (user.UserNumber == *n) {
      // The handle goes into every run's log header and the caller's message file.
      run.UserHandle = CallerText(user.Handle.view());
      run.UserSL = user.SL;
      run.UserDSL = user.DSL;
    }
  }
  users.Close();
}

constexpr char kColourCodeByte = '\x03';
constexpr char kDel = '\x7F';

}  // namespace

void ReadGfilesDir(RunContext& run) {
  ReadStatusDat(run);
}

std::string CallerText(std::string_view text) {
  std::string printable(text);
  for (char& c : printable) {
    // Compared as unsigned: where char is signed, a byte such as 84h would be -124, fall below 20h
    // and be replaced, although it is no control character.
    const bool control = static_cast<unsigned char>(c) < 0x20 && c != kColourCodeByte;
    if (control || c == kDel) c = '?';
  }
  return printable;
}

void ReadTagFiles(RunContext& run) {
  ReadStatusDat(run);
  ReadCallerRecord(run);
}

}  // namespace kelvane::scanner
