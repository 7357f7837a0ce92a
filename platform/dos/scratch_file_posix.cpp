/*
 * Makes a uniquely named file and ties its removal to the object that holds its path. An empty
 * path_ marks a moved-from object, which has nothing to unlink. No descriptor stays open, so Read
 * opens the path anew and sees what another process has written by then.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/dos/scratch_file.h"

namespace kelvane::dos {

std::optional<ScratchFile> ScratchFile::Make() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = (dir != nullptr && *dir == '/') ? dir : "/tmp";
  pattern += "/kelvane-report-XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a writable buffer ending in NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  close(fd);
  return ScratchFile(std::string(name.data()));
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) unlink(path_.c_str());
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

ScratchFile::~ScratchFile() {
  if (!path_.empty()) unlink(path_.c_str());
}

std::string ScratchFile::Read(std::size_t max_bytes) const {
  std::string bytes;
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return bytes;
  char block[4096];
  while (bytes.size() < max_bytes) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got <= 0) break;
    bytes.append(block, static_cast<std::size_t>(got));
  }
  close(fd);
  // The last block may overshoot: a limit of 5000 can read 8192 bytes.
  if (bytes.size() > max_bytes) bytes.resize(max_bytes);
  return bytes;
}

}  // namespace kelvane::dos
