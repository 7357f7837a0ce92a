#include "scanner/core/penalties.h"

#include <array>
#include <optional>

#include "common/pascal.h"
#include "common/tag_records.h"
#include "platform/dos/files.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/remote_output.h"
#include "scanner/core/tag_files.h"

namespace kelvane::scanner {
namespace {

// Both operations work from the start directory and leave the current directory as they
// found it, however they return.
class StartDirScope {
 public:
  explicit StartDirScope(RunContext& run) : remembered_(run.dos) {
    run.dos.ChangeDirectory(run.StartDir);
  }

 private:
  dos::CurrentDirectoryGuard remembered_;
};

// Opens USER.LST; on failure the error entry, ScanExitCode and the activity line that both
// operations share.
bool OpenUserList(RunContext& run, dos::RecordFile& users, dos::RecordAccess access) {
  const dos::IoResult opened = users.Open(run.dos, run.UserListPath, kUserRecordSize, access);
  if (opened == dos::kOk) return true;
  run.ScanExitCode = opened;
  ReportError(run, opened, " [Error Resetting " + run.UserListPath.str() + "] ");
  RefreshStatus(run);
  WriteBeeps(run, 3);
  Say(run, "Error resetting the " + run.UserListPath.str());
  return false;
}

// Record n as stored; nullopt when USER.LST has no record n (a number beyond its end, or a
// negative one), since there is then nobody to describe.
std::optional<UserRecord> ReadUser(dos::RecordFile& users, std::int16_t n) {
  if (n < 0) return std::nullopt;
  std::array<std::uint8_t, kUserRecordSize> bytes{};
  if (users.Read(static_cast<std::uint32_t>(n), bytes) != dos::kOk) return std::nullopt;
  return DecodeUserRecord(bytes);
}

bool Exempt(const RunContext& run, std::uint8_t sl) {
  return static_cast<std::int32_t>(sl) >= run.cfg.ExemptSL;
}

// The configured levels are shown as the 16-bit values they are stored as.
std::string LevelText(std::uint16_t level) {
  return NumberText(static_cast<std::int16_t>(level));
}

// Opens the bulletin for appending, or creates it with its header. The I/O result of the
// create when neither works.
dos::IoResult OpenBulletin(RunContext& run, dos::TextFile& bulletin) {
  // Another node may be making it at this moment: appended to, never cut, and the header comes
  // with the file from the one run that made it.
  const std::string rule = "  " + std::string(57, '-');
  const std::string header =
      rule + "\r\n" + "         Kelvane v6.90 Bulletin of \"Virus Uploaders\"\r\n" + rule + "\r\n";
  dos::FileCreated made = dos::FileCreated::kNo;
  const dos::IoResult opened = bulletin.AppendOrCreate(run.dos, run.cfg.BulletinFile, made, header);
  if (opened == dos::kOk && made == dos::FileCreated::kYes) ReadDate(run);
  return opened;
}

void WriteBulletinEntry(RunContext& run, dos::TextFile& bulletin, const UserRecord& user) {
  const std::string rule(59, '=');
  const auto n = [](std::int32_t value) { return DecimalText(value); };
  // The record's texts are the caller's own: none may end or forge a line of the bulletin.
  const auto text = [](const auto& field) { return CallerText(field.view()); };
  bulletin.WriteLine(rule);
  bulletin.WriteLine("On " + run.DayName.str() + " " + run.MonthName.str() + " " + n(run.Date.day) +
                     "," + n(run.Date.year) + " " + run.UploadName.str());
  bulletin.WriteLine("was uploaded to " + run.cfg.BoardName.str() + " by the following user.");
  bulletin.WriteLine("");
  bulletin.WriteLine("File Description left by the user was:");
  bulletin.WriteLine(run.UploadDescription);
  bulletin.WriteLine("");
  bulletin.WriteLine("Handle: " + text(user.Handle) + " SL=" + n(user.SL) + " DSL=" + n(user.DSL));
  bulletin.WriteLine("Real Name: " + text(user.RealName));
  bulletin.WriteLine("Address : " + text(user.Street) + "," + text(user.City) + " " +
                     text(user.ZipCode));
  bulletin.WriteLine("SysOp Comment: " + text(user.SysOpComment));
  bulletin.WriteLine("Phone Number: " + text(user.Phone));
  bulletin.WriteLine("Number of Calls: " + n(user.Calls));
  bulletin.WriteLine("Number of Calls Today: " + n(user.CallsToday));
  bulletin.WriteLine("Number of Uploads: " + n(user.Uploads));
  bulletin.WriteLine("Number of Downloads: " + n(user.Downloads));
  bulletin.WriteLine("Total Public Posts: " + n(user.PublicPosts));
  bulletin.WriteLine("Total Private Posts: " + n(user.PrivatePosts));
  bulletin.WriteLine("Total Feedback: " + n(user.Feedback));
  bulletin.WriteLine("");
  bulletin.WriteLine(rule);
}

// What the closing line of the bulletin stage says when no entry was written.
enum class BulletinOutcome { kNoCaller, kExempt, kFailed };

void CloseBulletinStage(RunContext& run, BulletinOutcome outcome) {
  RefreshStatus(run);
  // Nothing was written unless an entry was: the screen must not say otherwise.
  switch (outcome) {
    case BulletinOutcome::kFailed:
      SayLine(run, "Bulletin Creation Error - " + run.cfg.BulletinFile.str());
      break;
    case BulletinOutcome::kNoCaller:
      SayLine(run, "No entry in " + run.cfg.BulletinFile.str() + ": caller not in USER.LST");
      break;
    case BulletinOutcome::kExempt:
      SayLine(run, "No entry in " + run.cfg.BulletinFile.str() + ": caller is exempt");
      break;
  }
}

}  // namespace

void UpdateVirusBulletin(RunContext& run) {
  const StartDirScope start_dir(run);
  dos::RecordFile users;
  if (!OpenUserList(run, users, dos::RecordAccess::kRead)) {
    CloseBulletinStage(run, BulletinOutcome::kFailed);
    return;
  }
  const std::optional<std::int16_t> n = ParseInt16(run.UserNumberText);
  const std::optional<UserRecord> user = n ? ReadUser(users, *n) : std::nullopt;
  users.Close();
  if (!user || Exempt(run, user->SL)) {
    CloseBulletinStage(run, user ? BulletinOutcome::kExempt : BulletinOutcome::kNoCaller);
    return;
  }

  dos::TextFile bulletin;
  const dos::IoResult opened = OpenBulletin(run, bulletin);
  if (opened != dos::kOk) {
    ReportError(run, opened, " [Creating " + run.cfg.BulletinFile.str() + "] ");
    CloseBulletinStage(run, BulletinOutcome::kFailed);
    return;
  }
  RefreshStatus(run);
  SayLine(run, "Updating Bulletin, adding " + run.UserHandle.str());
  WriteBulletinEntry(run, bulletin, *user);
  // A full disk shows only when the buffered lines are flushed; the entry is then not there
  // and the log must not claim it is.
  const dos::IoResult closed = bulletin.Close();
  if (closed != dos::kOk) {
    ReportError(run, closed, " [Closing " + run.cfg.BulletinFile.str() + "] ");
    CloseBulletinStage(run, BulletinOutcome::kFailed);
    return;
  }
  LogLine(run, run.C(2) + "  " + run.cfg.BulletinFile.str() + " has been updated!");
}

void AdjustUserLevels(RunContext& run) {
  const StartDirScope start_dir(run);
  dos::RecordFile users;
  if (!OpenUserList(run, users, dos::RecordAccess::kReadWrite)) return;
  const std::optional<std::int16_t> n = ParseInt16(run.UserNumberText);
  if (!n) return;

  // Every record is looked at, so that a caller whose record is not at its own position is
  // still found; exempt records of that number are passed over.
  const std::uint32_t count = users.RecordCount();
  std::array<std::uint8_t, kUserRecordSize> bytes{};
  for (std::uint32_t record_no = 0; record_no < count; ++record_no) {
    if (users.Read(record_no, bytes) != dos::kOk) break;
    UserRecord user = DecodeUserRecord(bytes);
    if (user.UserNumber != *n || Exempt(run, user.SL)) continue;
    user.SL = static_cast<std::uint8_t>(run.cfg.NewSL & 0xFF);
    user.DSL = static_cast<std::uint8_t>(run.cfg.NewDSL & 0xFF);
    const dos::IoResult written = users.Write(record_no, EncodeUserRecord(user));
    const dos::IoResult closed = users.Close();
    const dos::IoResult failure = written != dos::kOk ? written : closed;
    if (failure != dos::kOk) {
      // The levels were not lowered: say so instead of logging a change that did not happen.
      run.ScanExitCode = failure;
      ReportError(run, failure, " [Writing " + run.UserListPath.str() + "] ");
      return;
    }
    const std::string levels = LevelText(run.cfg.NewSL) + "/" + LevelText(run.cfg.NewDSL);
    RefreshStatus(run);
    Say(run, "Adjusting Users SL and DSL to " + levels);
    LogLine(run, run.C(3) + "  Users SL/DSL has been adjusted to " + levels);
    return;
  }
}

}  // namespace kelvane::scanner
