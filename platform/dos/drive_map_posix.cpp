#include "platform/dos/drive_map.h"
#include "platform/dos/host_fs.h"

namespace kelvane::dos {

DriveMap DriveMap::FromEnvironment() {
  const auto spec = host::GetEnvironment("KELVANE_DRIVES");
  DriveMap map;
  if (!spec) {
    map.Map('C', "/");
    return map;
  }
  const auto parsed = Parse(*spec);
  if (!parsed) return map;
  for (int i = 0; i < 26; ++i) {
    const char drive = static_cast<char>('A' + i);
    const auto root = parsed->HostRootOf(drive);
    if (!root) continue;
    // Canonical roots let the host working directory (always canonical) be found in them.
    const auto real = host::RealPath(*root);
    map.Map(drive, real ? *real : *root);
  }
  return map;
}

}  // namespace kelvane::dos
