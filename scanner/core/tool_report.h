#pragma once
// What the programs the scanner starts report beside their exit status: one line per fact, the
// kind first, then its fields, separated by TAB. Programs that know nothing of it write nothing.

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::scanner {

/// The environment variable that names the file a started program reports into.
inline constexpr std::string_view kToolReportSetting = "KELVANE_TOOL_REPORT";

/// Most bytes of a report that are read: a report is a few lines per member.
inline constexpr std::size_t kMaxToolReportBytes = 1 << 20;

/// One fact: "FOUND" (a signature in a file: fields member, name), "NOVERDICT" (why there was
/// no verdict), "DAMAGED" (why the archive is damaged), "SCANNER" (which scanner looked).
struct ToolFact {
  std::string kind;
  std::vector<std::string> fields;
};

/// The facts of a report's text; lines without a kind are passed over.
std::vector<ToolFact> ParseToolReport(std::string_view text);

/// The reasons of every fact of `kind`, joined with "; " (the first field of each, the rest
/// after ": "); empty when there is none.
std::string ReasonsOf(const std::vector<ToolFact>& facts, std::string_view kind);

}  // namespace kelvane::scanner
