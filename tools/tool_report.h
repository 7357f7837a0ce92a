#pragma once
// What a stand-in tells the scanner beyond its exit status: each finding, and why it gave no
// verdict or called an archive damaged, one line per fact in the file that KELVANE_TOOL_REPORT
// names. Without the setting nothing is written.

#include <initializer_list>
#include <string>
#include <string_view>

namespace kelvane::tools {

/// The kinds of line: a signature found in a file, an end without a verdict, damage, which
/// scanner looked, and what an extraction placed.
inline constexpr std::string_view kReportFound = "FOUND";
inline constexpr std::string_view kReportNoVerdict = "NOVERDICT";
inline constexpr std::string_view kReportDamaged = "DAMAGED";
inline constexpr std::string_view kReportScanner = "SCANNER";
/// A member placed by an extraction: its path in the archive, the name it arrived under in the
/// target directory, its size in bytes.
inline constexpr std::string_view kReportMember = "MEMBER";

/// One report line: `kind`, then each field, separated by TAB, ended by LF. A control character
/// in a field (a member's name is the uploader's) becomes '?', so that no field can end the
/// line or add one.
std::string ReportLine(std::string_view kind, std::initializer_list<std::string_view> fields);

/// Appends ReportLine(kind, fields) to the report file in one write (several stand-ins of a
/// run may report to one file). The file is created 0600 when missing and never reached through
/// a symbolic link. A file that cannot be written is passed over: the exit status still says
/// what matters.
void Report(std::string_view kind, std::initializer_list<std::string_view> fields);

}  // namespace kelvane::tools
