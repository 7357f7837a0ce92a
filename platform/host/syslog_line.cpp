/*
 * Formats one log line and sends it as a single datagram to a local socket. SendSyslogLine checks
 * the path, opens a socket for this line alone, lets SyslogDatagram build the text with its
 * priority, and closes the socket again, so nothing is kept between calls.
 */
#include "platform/host/syslog_line.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

namespace kelvane::host {
namespace {

// Joins the two codes by OR, which equals adding them because the severity fills only the low
// three bits: kLocal0 with kNotice is 128 | 5 = 133.
int PriorityOf(LogFacility facility, LogSeverity severity) {
  const int facility_code = facility == LogFacility::kLocal0 ? LOG_LOCAL0 : LOG_USER;
  int severity_code = LOG_INFO;
  switch (severity) {
    case LogSeverity::kWarning:
      severity_code = LOG_WARNING;
      break;
    case LogSeverity::kNotice:
      severity_code = LOG_NOTICE;
      break;
    case LogSeverity::kInfo:
      break;
  }
  // The facility macros are already shifted by three bits.
  return facility_code | severity_code;
}

}  // namespace

std::string SyslogDatagram(LogFacility facility, LogSeverity severity, std::string_view ident,
                           int pid, std::string_view text) {
  std::string datagram = "<" + std::to_string(PriorityOf(facility, severity)) + ">" +
                         std::string(ident) + "[" + std::to_string(pid) + "]: ";
  // Works byte by byte, so a two-byte UTF-8 character becomes two question marks.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    datagram += (byte < 0x20 || byte >= 0x7F) ? '?' : c;
  }
  return datagram;
}

void SendSyslogLine(std::string_view socket_path, LogFacility facility, LogSeverity severity,
                    std::string_view ident, std::string_view text) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The limit leaves a zero from the cleared address after the path; the view itself need not end
  // in one.
  if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const std::string datagram =
      SyslogDatagram(facility, severity, ident, static_cast<int>(getpid()), text);
  // A log daemon that is slow or gone must not hold up the program: the line is dropped.
  (void)sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(fd);
}

}  // namespace kelvane::host
