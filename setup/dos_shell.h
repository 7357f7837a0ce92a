#pragma once
// The DOS shell: one command, or the interactive command interpreter, and back.

#include "setup/setup_context.h"

namespace kelvane::setup {

/// Asks for a DOS command below what is on the screen and runs it with the interpreter COMSPEC
/// names ("/C " + the command, cut to 79 characters), or the interpreter alone for an empty
/// answer; unset COMSPEC means the stand-in COMMAND.COM. The terminal is the child's while it
/// runs. A start that fails and a non-zero return status are reported with a bell; a command
/// that ran well waits for Enter. The current directory is StartDir again afterwards; the
/// caller redraws its screen.
void DosShell(Setup& setup);

}  // namespace kelvane::setup
