#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/pc/screen_log.h"

namespace kelvane::pc {

ScreenLog::ScreenLog(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

ScreenLog::~ScreenLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool ScreenLog::Append(std::span<const std::uint8_t, 4000> image) {
  if (fd_ < 0) return false;
  std::size_t done = 0;
  while (done < image.size()) {
    const ssize_t n = ::write(fd_, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A torn frame would shift every later frame; stop logging rather than mislead.
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace kelvane::pc
