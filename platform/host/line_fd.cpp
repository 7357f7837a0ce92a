#include "platform/host/line_fd.h"

#include "platform/host/terminal_restore.h"

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kelvane::host {

struct FdLine::SavedTerminal {
  int fd;
  termios settings;
  int restore_slot = -1;  ///< the record that a terminating signal gives back
};

namespace {

// Writes to a pipe whose reader left without SIGPIPE ending the process: the signal is
// blocked for this thread around the write and a pending one taken back, so the disposition
// that child programs inherit stays as it was.
ssize_t WriteWithoutSigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipe_set;
  sigset_t old_set;
  ::sigemptyset(&pipe_set);
  ::sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  const ssize_t n = ::write(fd, data, size);
  const int saved_errno = errno;
  if (n < 0 && saved_errno == EPIPE) {
    const timespec no_wait{0, 0};
    while (::sigtimedwait(&pipe_set, nullptr, &no_wait) > 0) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved_errno;
  return n;
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace

FdLine::FdLine(int read_fd, int write_fd, FdOwnership ownership)
    : read_fd_(read_fd), write_fd_(write_fd), ownership_(ownership) {
  struct stat st {};
  if (::fstat(write_fd_, &st) == 0 && S_ISSOCK(st.st_mode)) is_socket_ = true;
  is_tty_ = ::isatty(read_fd_) == 1;
  if (is_tty_) {
    termios settings{};
    if (::tcgetattr(read_fd_, &settings) == 0) {
      saved_terminal_ = std::make_unique<SavedTerminal>(SavedTerminal{read_fd_, settings});
      termios raw = settings;
      // cfmakeraw keeps the speed: the BBS set it for the caller and it stays.
      ::cfmakeraw(&raw);
      raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL);  // our close must not hang the caller up
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      saved_terminal_->restore_slot = RememberTerminal(read_fd_, settings);
      ::tcsetattr(read_fd_, TCSANOW, &raw);
    }
  }
}

FdLine::~FdLine() {
  DrainToWire();
  if (saved_terminal_) {
    ::tcsetattr(saved_terminal_->fd, TCSANOW, &saved_terminal_->settings);
    ForgetTerminal(saved_terminal_->restore_slot);
  }
  if (ownership_ == FdOwnership::Owned) {
    ::close(read_fd_);
    if (write_fd_ != read_fd_) ::close(write_fd_);
  }
}

void FdLine::Fill() {
  if (lost_ || buffer_pos_ < buffer_.size() || !Readable(read_fd_)) return;
  char chunk[256];
  ssize_t n;
  do {
    n = ::read(read_fd_, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    buffer_.assign(chunk, static_cast<std::size_t>(n));
    buffer_pos_ = 0;
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    // EOF of a socket or pipe, EIO of a pty whose far side closed, a reset: the caller is gone.
    lost_ = true;
  }
}

std::optional<std::uint8_t> FdLine::Receive() {
  Fill();
  if (buffer_pos_ >= buffer_.size()) return std::nullopt;
  return static_cast<std::uint8_t>(buffer_[buffer_pos_++]);
}

bool FdLine::TransmitReady() {
  if (lost_) return true;  // bytes then go nowhere, as into a modem without carrier
  if (unsent_) {
    const std::uint8_t byte = *std::exchange(unsent_, std::nullopt);
    Transmit(byte);
    return !unsent_ || lost_;
  }
  pollfd p{write_fd_, POLLOUT, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0 && (p.revents & (POLLERR | POLLNVAL))) {
    lost_ = true;
    return true;
  }
  return n > 0 && (p.revents & (POLLOUT | POLLHUP));
}

void FdLine::Transmit(std::uint8_t byte) {
  if (lost_) return;
  ssize_t n;
  do {
    n = is_socket_ ? ::send(write_fd_, &byte, 1, MSG_NOSIGNAL)
                   : WriteWithoutSigpipe(write_fd_, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    unsent_ = byte;  // kept until the descriptor takes it: TransmitReady retries it first
  } else if (n < 0) {
    lost_ = true;
  }
}

bool FdLine::TransmitDrained() {
  if (lost_) return true;
  if (unsent_) {
    const std::uint8_t byte = *std::exchange(unsent_, std::nullopt);
    Transmit(byte);
    if (unsent_ && !lost_) return false;
  }
  if (!is_tty_) return true;  // a socket's or pipe's buffer goes on after our end
  int queued = 0;
  return ::ioctl(write_fd_, TIOCOUTQ, &queued) != 0 || queued == 0;
}

void FdLine::DrainToWire() {
  if (!is_tty_ || lost_) return;
  // What the tty's output queue holds is the caller's last text; restoring the settings or
  // closing must not cut it. A modem without carrier, or one holding CTS off under hardware
  // flow control, would never let tcdrain return: then the bytes are given up.
  if (const auto bits = ModemLines()) {
    if (!(*bits & TIOCM_CAR)) return;
    termios settings{};
    if (::tcgetattr(write_fd_, &settings) == 0 && (settings.c_cflag & CRTSCTS) &&
        !(*bits & TIOCM_CTS)) {
      return;
    }
  }
  int rc;
  do {
    rc = ::tcdrain(write_fd_);
  } while (rc != 0 && errno == EINTR);
}

std::optional<int> FdLine::ModemLines() const {
  if (!is_tty_) return std::nullopt;
  int bits = 0;
  if (::ioctl(read_fd_, TIOCMGET, &bits) != 0) return std::nullopt;  // a pty has no modem
  return bits;
}

bool FdLine::CarrierDetect() {
  Fill();  // notices EOF even while nobody reads the data register
  if (lost_) return false;
  const auto bits = ModemLines();
  return !bits || (*bits & TIOCM_CAR);
}

bool FdLine::ClearToSend() {
  if (lost_) return true;
  const auto bits = ModemLines();
  return !bits || (*bits & TIOCM_CTS);
}

void FdLine::SetDtr(pc::DtrState state) {
  if (ModemLines()) {
    int bit = TIOCM_DTR;
    ::ioctl(read_fd_, state == pc::DtrState::On ? TIOCMBIS : TIOCMBIC, &bit);
  } else if (is_socket_ && state == pc::DtrState::Off) {
    ::shutdown(write_fd_, SHUT_RDWR);
  }
}

}  // namespace kelvane::host
