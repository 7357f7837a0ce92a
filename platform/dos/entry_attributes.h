#pragma once
// How a host entry shows up as DOS attributes (internal to platform/dos).

#include <cstdint>
#include <string_view>

#include "platform/dos/attributes.h"
#include "platform/dos/host_fs.h"

namespace kelvane::dos {

/// Directory for a host directory, archive for everything else (a link is described itself);
/// read-only when the owner write bit is clear; hidden when the name begins with ".".
inline std::uint8_t EntryAttributes(const host::EntryInfo& info, std::string_view host_name) {
  std::uint8_t attributes =
      info.type == host::EntryType::kDirectory ? kAttrDirectory : kAttrArchive;
  if (info.type != host::EntryType::kSymlink && !info.owner_writable) attributes |= kAttrReadOnly;
  if (!host_name.empty() && host_name.front() == '.') attributes |= kAttrHidden;
  return attributes;
}

}  // namespace kelvane::dos
