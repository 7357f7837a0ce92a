#pragma once
// A command line handed to the host's shell as a whole, for hooks the host's owner configures
// (not for programs the DOS side names, which go through Exec).

#include <string_view>

#include "platform/dos/environment.h"
#include "platform/dos/exec.h"

namespace kelvane::dos {

/// Runs `command` with `/bin/sh -c`, started directly (the text goes to the shell unsplit and
/// uncut), in this process's current working directory, with exactly the entries of `env` and
/// stdin on /dev/null, and waits for it to end. The result reads as Exec's: `dos_error` for a
/// start the host refuses (and 8 for a command holding a NUL byte, which cannot be passed),
/// otherwise the shell's termination kind and exit code.
ExecResult RunShellCommand(std::string_view command, ChildOutput output, const Environment& env);

}  // namespace kelvane::dos
