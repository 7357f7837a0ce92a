/*
 * Splits the report text of started programs into facts, and joins the fields of one kind into a
 * single text of reasons.
 */
#include "scanner/core/tool_report.h"

namespace kelvane::scanner {

std::vector<ToolFact> ParseToolReport(std::string_view text) {
  std::vector<ToolFact> facts;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(0, end);
    // A last line without a line feed ends at the text's size, and removing one byte more would go
    // past the end.
    text.remove_prefix(end == text.size() ? end : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    ToolFact fact;
    std::size_t at = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', at);
      const std::string_view field =
          line.substr(at, tab == std::string_view::npos ? tab : tab - at);
      if (fact.kind.empty()) {
        fact.kind = std::string(field);
      } else {
        fact.fields.emplace_back(field);
      }
      // Tested after the field is stored, so a trailing TAB yields an empty last field: "FOUND"
      // and a TAB give one field, "".
      if (tab == std::string_view::npos) break;
      at = tab + 1;
    }
    if (!fact.kind.empty()) facts.push_back(std::move(fact));
  }
  return facts;
}

std::string ReasonsOf(const std::vector<ToolFact>& facts, std::string_view kind) {
  std::string reasons;
  for (const ToolFact& fact : facts) {
    // A fact with a kind but no fields has no reason to give.
    if (fact.kind != kind || fact.fields.empty()) continue;
    std::string reason = fact.fields[0];
    for (std::size_t i = 1; i < fact.fields.size(); ++i) reason += ": " + fact.fields[i];
    if (!reasons.empty()) reasons += "; ";
    reasons += reason;
  }
  return reasons;
}

}  // namespace kelvane::scanner
