#include "scanner/core/activity_output.h"

#include <array>
#include <string>

#include "common/pascal.h"
#include "scanner/core/remote_output.h"
#include "scanner/core/status_screen.h"
#include "scanner/core/upload_files.h"

namespace kelvane::scanner {
namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

std::string RightAligned(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

void WriteAt(RunContext& run, int col, int row, std::string_view text) {
  run.screen.GotoXY(col, row);
  run.screen.Write(text);
}

constexpr int kActivityRow = 21;
constexpr int kActivityLastColumn = 78;

// The activity box's border follows column 78; text that would reach it (a long path in
// the fresh-log message) is cut there instead of staying on the border or wrapping onto row
// 22 for the rest of the run. Elsewhere text is written as it is.
std::string FitActivityLine(const pc::Screen& screen, std::string_view text) {
  if (screen.WhereY() != kActivityRow) return std::string(text);
  std::string fitted;
  int col = screen.WhereX();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      fitted.append(text.substr(i));  // the rest is on other rows
      break;
    }
    if (c == '\r') {
      col = 1;
    } else if (c == '\b') {
      if (col > 1) --col;
    } else if (c != '\a') {
      if (col > kActivityLastColumn) continue;
      ++col;
    }
    fitted += c;
  }
  return fitted;
}

}  // namespace

void Say(RunContext& run, std::string_view text) {
  run.screen.Write(FitActivityLine(run.screen, text));
}

void SayLine(RunContext& run, std::string_view text) {
  run.screen.Write(FitActivityLine(run.screen, text));
  run.screen.Write(kLineEnd);
}

void WriteBeeps(RunContext& run, int times) {
  for (int i = 0; i < times; ++i) Say(run, std::string(1, static_cast<char>(run.cfg.BeepChar)));
}

void RefreshStatus(RunContext& run) {
  if (run.StageRow > 18) run.StageRow = 2;
  ShowPortStatus(run);

  run.screen.TextColor(15);
  run.screen.TextBackground(3);
  // The field's label says KBytes, so the size is shown in kilobytes, rounded up. The figure is
  // only shown, so one look at the entry does; a file that is not there shows 0.
  const std::int64_t size_bytes = run.dos.FileSize(run.UploadPath()).value_or(0);
  const std::int64_t kbytes = size_bytes / 1024 + (size_bytes % 1024 != 0 ? 1 : 0);
  WriteAt(run, 48, 11,
          run.UploadName.str() + " " + RightAligned(std::to_string(kbytes), 7) + " KBytes");
  WriteAt(run, 49, 7, run.cfg.BoardName);
  WriteAt(run, 52, 10, run.UploadDir);
  WriteAt(run, 50, 14, run.TransferSpeed);
  WriteAt(run, 50, 12, run.UserHandle);
  WriteAt(run, 52, 13, DecimalText(run.UserSL) + "/" + DecimalText(run.UserDSL));
  WriteAt(run, 46, 16, run.MultitaskerText);
  ShowFreeSpace(run);

  run.screen.TextColor(15);
  run.screen.TextBackground(0);
  WriteAt(run, 4, 21, std::string(75, ' '));
  run.screen.GotoXY(4, 21);
}

void LogLine(RunContext& run, std::string_view text) {
  dos::TextFile log;
  if (log.Append(run.dos, run.cfg.LogFile) == dos::kOk) {
    log.WriteLine(text);
    const dos::IoResult closed = log.Close();
    run.ScanExitCode = closed;
    if (closed != dos::kOk) {
      ReportError(run, closed, " [Closing " + run.cfg.LogFile.str() + "] ");
    }
  }
  if (run.cfg.UserMsgLog) UserMsgLine(run, text);
}

void UserMsgLine(RunContext& run, std::string_view text) {
  const std::string path = run.cfg.GfilesDir.str() + run.cfg.UserMsgFile.str();
  dos::TextFile file;
  dos::FileCreated created = dos::FileCreated::kNo;
  if (file.AppendOrCreate(run.dos, path, created) != dos::kOk) return;
  file.WriteLine(text);
  const dos::IoResult closed = file.Close();
  run.ScanExitCode = closed;
  if (closed != dos::kOk) ReportError(run, closed, " [Closing " + path + "] ");
}

void ReportError(RunContext& run, std::int32_t code, std::string_view text) {
  if (code == 0) return;
  const std::string path = run.StartDir.str() + "\\KELVANE.ERR";
  // Shared by every node: appended to, never cut; the header comes with the file from the one
  // run that made it.
  const std::string rule(73, '-');
  const std::string header =
      "\r\n\r\n" + rule + "\r\n" +
      "-------------------- Created by: Kelvane version 6.90 -------------------\r\n" + rule +
      "\r\n" + "               Please send this file with any bug reports...        \r\n" + rule +
      "\r\n\r\n\r\n";
  dos::TextFile file;
  dos::FileCreated created = dos::FileCreated::kNo;
  if (file.AppendOrCreate(run.dos, path, created, header) != dos::kOk) return;
  // Both lines of the entry in one write, so entries of several nodes never interleave.
  file.Write("On " + run.MonthName.str() + " " + DecimalText(run.Date.day) + "," +
             DecimalText(run.Date.year) + " the following error occured:" + std::string(kLineEnd));
  file.WriteLine("[Error=" + DecimalText(code) + "] " + std::string(text));
  file.Close();
}

void LogAppendOpen(RunContext& run) {
  if (run.LogHandle.Append(run.dos, run.cfg.LogFile) != dos::kOk) {
    ReportError(run, 2, " [LogFile] Opening " + run.cfg.LogFile.str());
  }
}

std::uint16_t LogClose(RunContext& run) {
  return run.LogHandle.Close();
}

void ApplyColourSwitch(RunContext& run) {
  // Only the capital letter switches the codes off, as the setup utility stores it.
  if (run.cfg.ColourCodes != 'N') return;
  for (Str<3>& code : run.ColourCode) code = "";
}

void ReadDate(RunContext& run) {
  run.Date = run.clock.Today();
  run.DayName = kDayNames[run.Date.weekday % 7];
  run.MonthName = kMonthNames[(run.Date.month + 11) % 12];
}

}  // namespace kelvane::scanner
