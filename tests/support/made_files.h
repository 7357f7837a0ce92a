#pragma once
// Files made byte by byte for tests: archives with exactly the member names a hostile upload
// might carry, and pictures a real encoder can shrink.

#include <string>
#include <vector>

namespace kelvane::test {

/// One member of a hand-made ZIP archive (stored, no compression).
struct ZipMember {
  std::string name;
  std::string data;
  bool symlink = false;  ///< a Unix symbolic link whose target is `data`
};

/// A stored ZIP archive holding `members` exactly as named (hostile names included).
std::string MakeStoredZip(const std::vector<ZipMember>& members);

/// A valid but badly compressed GIF of `width` x `height` pixels (an LZW clear code before
/// every pixel), which gifsicle can make much smaller.
std::string MakeBloatedGif(int width, int height);

}  // namespace kelvane::test
