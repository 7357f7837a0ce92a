#include <cerrno>

#include <string>
#include <vector>

#include "platform/dos/shell.h"

namespace kelvane::dos {

ExecResult RunShellCommand(std::string_view command, ChildOutput output, const Environment& env) {
  // The host would cut the text at a NUL and run something else than was asked for.
  if (command.find('\0') != std::string_view::npos) {
    return ExecResult{DosErrorFromErrno(E2BIG), 0, 0};
  }
  return ExecArguments("/bin/sh", {"sh", "-c", std::string(command)}, output, env);
}

}  // namespace kelvane::dos
