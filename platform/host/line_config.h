#pragma once
// Which host line stands behind each COM port: KELVANE_COM1..KELVANE_COM4 hold
// "tty:PATH", "tcp:HOST:PORT", "unix:PATH", "fd:N" or "stdio".

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/io_bus.h"
#include "platform/pc/uart_line.h"

namespace kelvane::host {

/// The kinds of host line.
enum class LineKind {
  Tty,    ///< a serial device or pty, by path
  Tcp,    ///< a TCP connection to HOST:PORT
  Unix,   ///< a Unix-domain stream socket, by path
  Fd,     ///< an inherited connected socket or tty
  Stdio,  ///< the caller on stdin/stdout (a BBS running its programs in a pty)
};

/// One parsed setting.
struct LineSpec {
  LineKind kind = LineKind::Stdio;
  std::string path;        ///< Tty and Unix
  std::string host;        ///< Tcp (brackets of an IPv6 address removed)
  std::uint16_t port = 0;  ///< Tcp
  int fd = -1;             ///< Fd
};

/// Parses a setting; nullopt when it has none of the forms above (or an empty path, a port
/// outside 1..65535, a negative descriptor).
std::optional<LineSpec> ParseLineSpec(std::string_view text);

/// Opens the line of spec. On failure returns null and puts the host's reason in error (for
/// example "Connection refused").
std::unique_ptr<pc::UartLine> OpenLine(const LineSpec& spec, std::string& error);

/// Reads a variable of the program's environment; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// A setting whose line could not be attached; its port then has no UART.
struct LineError {
  int com_number = 0;   ///< 1..4
  std::string setting;  ///< the variable and its value as given: "KELVANE_COM1=tcp:..."
  std::string reason;   ///< the host's error text, or why the value is not a line
  /// setting + ": " + reason.
  std::string Text() const { return setting + ": " + reason; }
};

/// What attaching the lines found out.
struct HostLines {
  /// False when a port uses stdio: stdout is then the caller's, not the local screen's.
  bool mirror_screen_to_stdout = true;
  /// One entry per setting that was malformed or could not be opened.
  std::vector<LineError> errors;
  /// The COM numbers whose line is a serial port (tty:), where a modem may answer commands; a
  /// socket, stdio or fd line has none, and commands sent there would reach the caller as text.
  std::vector<int> modem_ports;
};

/// Attaches a line to each COM port whose KELVANE_COMn variable is set.
HostLines AttachLinesFromEnvironment(pc::IoBus& bus, const EnvLookup& lookup);

/// Writes "program: " + error.Text() and a line end to stderr for each error.
void WriteLineErrorsToStderr(const HostLines& lines, std::string_view program);

/// The process environment, for AttachLinesFromEnvironment.
std::optional<std::string> ProcessEnvironment(std::string_view name);

}  // namespace kelvane::host
