#pragma once
// One line to the host's system log (the journal under systemd), sent over the local datagram
// socket as the C library's syslog() does, but without ever waiting on it.

#include <string>
#include <string_view>

namespace kelvane::host {

/// The local system log's socket.
inline constexpr std::string_view kSystemLogSocket = "/dev/log";

/// How urgent a line is (the syslog severities a program's report needs).
enum class LogSeverity {
  kWarning,  ///< LOG_WARNING
  kNotice,   ///< LOG_NOTICE
  kInfo,     ///< LOG_INFO
};

/// Which part of the system the line comes from.
enum class LogFacility {
  kUser,    ///< LOG_USER
  kLocal0,  ///< LOG_LOCAL0
};

/// The datagram: "<PRI>IDENT[PID]: TEXT", PRI being facility * 8 + severity. Control and
/// non-ASCII bytes of `text` become '?', so that the journal shows it as text and one line.
std::string SyslogDatagram(LogFacility facility, LogSeverity severity, std::string_view ident,
                           int pid, std::string_view text);

/// Sends SyslogDatagram(..., this process's id, text) to the unix datagram socket at
/// `socket_path`. Never blocks and never fails the caller: a socket that is missing, not
/// listening, full or too long a path loses the line, silently.
void SendSyslogLine(std::string_view socket_path, LogFacility facility, LogSeverity severity,
                    std::string_view ident, std::string_view text);

}  // namespace kelvane::host
