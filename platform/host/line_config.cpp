/*
 * Turns the KELVANE_COMn settings into open serial lines on the machine's bus.
 * AttachLinesFromEnvironment takes ports 1 to 4 in order: the looked-up value goes through
 * ParseLineSpec, the spec through OpenLine, and the finished line is moved into the bus. A failure
 * at either step becomes an entry in HostLines::errors, and the loop goes on with the next port.
 * The error string counts only when a null line or a descriptor of -1 comes back.
 */
#include "platform/host/line_config.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/host/line_fd.h"

namespace kelvane::host {

namespace {

// Succeeds only when the whole text is one number that fits T. from_chars skips no spaces and
// stops at the first foreign character, so "80x" leaves ptr short of end, and "70000" read as a
// 16-bit port sets ec to out of range.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  T value{};
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string ErrnoText() {
  return std::strerror(errno);
}

// Tries the host's addresses, IPv4 or IPv6, in the resolver's order and keeps the first that
// accepts the connection.
int ConnectTcp(const LineSpec& spec, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(spec.port);
  if (int rc = ::getaddrinfo(spec.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    error = ::gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    // Read before close, which may change errno. A later address that connects leaves this text
    // behind, so success shows in fd alone.
    error = ErrnoText();
    ::close(fd);
    // Without this, a failure of the last address would return the number of a closed descriptor.
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

int ConnectUnix(const LineSpec& spec, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, since the copy below adds the terminating zero.
  if (spec.path.size() >= sizeof address.sun_path) {
    error = "path too long";
    return -1;
  }
  std::memcpy(address.sun_path, spec.path.c_str(), spec.path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = ErrnoText();
    return -1;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = ErrnoText();
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::optional<LineSpec> ParseLineSpec(std::string_view text) {
  LineSpec spec;
  // Cuts the prefix off text only when it matches, so a failed try leaves text whole for the next
  // branch.
  auto take = [&](std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    return true;
  };
  if (text == "stdio") {
    spec.kind = LineKind::Stdio;
  } else if (take("tty:")) {
    if (text.empty()) return std::nullopt;
    spec.kind = LineKind::Tty;
    spec.path = text;
  } else if (take("unix:")) {
    if (text.empty()) return std::nullopt;
    spec.kind = LineKind::Unix;
    spec.path = text;
  } else if (take("fd:")) {
    const auto fd = ParseNumber<int>(text);
    if (!fd || *fd < 0) return std::nullopt;
    spec.kind = LineKind::Fd;
    spec.fd = *fd;
  } else if (take("tcp:")) {
    // The last colon splits off the port, since an IPv6 host has colons of its own: "[::1]:23"
    // gives host "::1" and port 23.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    const auto port = ParseNumber<std::uint16_t>(text.substr(colon + 1));
    if (host.empty() || !port || *port == 0) return std::nullopt;
    spec.kind = LineKind::Tcp;
    spec.host = host;
    spec.port = *port;
  } else {
    return std::nullopt;
  }
  return spec;
}

std::unique_ptr<pc::UartLine> OpenLine(const LineSpec& spec, std::string& error) {
  switch (spec.kind) {
    case LineKind::Stdio:
      return std::make_unique<FdLine>(STDIN_FILENO, STDOUT_FILENO, FdOwnership::Borrowed);
    case LineKind::Fd:
      // A number that is not an open descriptor fails here, before a line is built on it.
      if (::fcntl(spec.fd, F_GETFD) < 0) {
        error = ErrnoText();
        return nullptr;
      }
      return std::make_unique<FdLine>(spec.fd, spec.fd, FdOwnership::Borrowed);
    case LineKind::Tty: {
      // Non-blocking, so that a modem line without carrier does not hold the open.
      const int fd = ::open(spec.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        error = ErrnoText();
        return nullptr;
      }
      return std::make_unique<FdLine>(fd, fd, FdOwnership::Owned);
    }
    case LineKind::Tcp:
    case LineKind::Unix: {
      const int fd =
          spec.kind == LineKind::Tcp ? ConnectTcp(spec, error) : ConnectUnix(spec, error);
      if (fd < 0) return nullptr;
      return std::make_unique<FdLine>(fd, fd, FdOwnership::Owned);
    }
  }
  return nullptr;
}

HostLines AttachLinesFromEnvironment(pc::IoBus& bus, const EnvLookup& lookup) {
  HostLines result;
  for (int com = 1; com <= 4; ++com) {
    const std::string name = "KELVANE_COM" + std::to_string(com);
    const auto value = lookup(name);
    if (!value) continue;
    const std::string setting = name + "=" + *value;
    const auto spec = ParseLineSpec(*value);
    if (!spec) {
      result.errors.push_back({com, setting, "not a line (tty:, tcp:, unix:, fd: or stdio)"});
      continue;
    }
    std::string error;
    auto line = OpenLine(*spec, error);
    if (!line) {
      // error is still empty when socket() itself failed for each TCP address, hence the fallback
      // text.
      result.errors.push_back({com, setting, error.empty() ? "cannot be opened" : error});
      continue;
    }
    if (spec->kind == LineKind::Stdio) result.mirror_screen_to_stdout = false;
    if (spec->kind == LineKind::Tty) result.modem_ports.push_back(com);
    bus.AttachLine(com, std::move(line));
  }
  return result;
}

void WriteLineErrorsToStderr(const HostLines& lines, std::string_view program) {
  for (const LineError& error : lines.errors) {
    const std::string text = std::string(program) + ": " + error.Text() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  std::fflush(stderr);
}

// A variable set to nothing yields an empty string, not nullopt, so its port is reported as
// malformed instead of being skipped.
std::optional<std::string> ProcessEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace kelvane::host
