#pragma once
// Activity output: the status fields and activity line, the SysOp's log (and its copy for one
// user), the error file KELVANE.ERR, TAG's colour codes and the date names.

#include <cstdint>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// A line end on the console.
inline constexpr std::string_view kLineEnd = "\r\n";

/// Redraws the information fields of the status screen and clears the activity line, leaving
/// the cursor at its start (column 4, row 21) in white on black.
void RefreshStatus(RunContext& run);

/// Appends text and CR LF to the log file (and to USER#.MSG when that copy is switched on).
/// ScanExitCode receives the result of closing the file; a log that cannot be opened loses
/// the line silently.
void LogLine(RunContext& run, std::string_view text);

/// Appends text and CR LF to GfilesDir + UserMsgFile, creating it when missing; ScanExitCode
/// receives the close result. Silent when the file can be neither opened nor created.
void UserMsgLine(RunContext& run, std::string_view text);

/// Appends a two-line entry with `code` and `text` to StartDir\KELVANE.ERR, creating it with
/// its header on first use. Code 0 writes nothing and does not touch the file.
void ReportError(RunContext& run, std::int32_t code, std::string_view text);

/// Opens the log file for appending into run.LogHandle (for a stage that writes several lines
/// itself); on failure an error-file entry with code 2.
void LogAppendOpen(RunContext& run);

/// Closes run.LogHandle and returns the I/O result.
std::uint16_t LogClose(RunContext& run);

/// Sets the ten colour codes ^C0..^C9, empty when ColourCodes is the letter N.
void ApplyColourSwitch(RunContext& run);

/// Reads the system date into run.Date, DayName and MonthName.
void ReadDate(RunContext& run);

/// Writes BeepChar `times` times at the cursor.
void WriteBeeps(RunContext& run, int times);

/// Writes text at the cursor in the console's current colours. On the activity line (row
/// 21) whatever would pass column 78 is left out.
void Say(RunContext& run, std::string_view text);

/// Writes text (cut at column 78 on the activity line, as Say) and a line end at the cursor.
void SayLine(RunContext& run, std::string_view text);

}  // namespace kelvane::scanner
