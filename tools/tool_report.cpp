/*
 * Formats a report line in memory, filtering the fields but not `kind`.
 */
#include "tools/tool_report.h"

namespace kelvane::tools {

std::string ReportLine(std::string_view kind, std::initializer_list<std::string_view> fields) {
  std::string line(kind);
  for (std::string_view field : fields) {
    line += '\t';
    for (const char c : field) {
      // Without the cast, a signed char such as 0xC3 would be negative and become '?'.
      const auto byte = static_cast<unsigned char>(c);
      line += (byte < 0x20 || byte == 0x7F) ? '?' : c;
    }
  }
  line += '\n';
  return line;
}

}  // namespace kelvane::tools
