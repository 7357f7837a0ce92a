// Not built yet: every name is "not an archive" until the classification is written.
#include "scanner/checks/archive_kind.h"

namespace kelvane::scanner {

std::uint8_t ArchiveKind(std::string_view) {
  return kKindOther;
}

}  // namespace kelvane::scanner
