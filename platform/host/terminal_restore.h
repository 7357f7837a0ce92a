#pragma once
// Terminal settings given back when the process is ended by a signal before it reaches its own
// end, not only at a normal end: a tty left in raw mode would be useless to the BBS that hands
// it to the next caller.

#include <termios.h>

namespace kelvane::host {

/// Records the settings to give back to terminal `fd` should a signal end the process. The
/// first registration installs the termination handlers (platform/dos/termination.h): a first
/// SIGTERM, SIGINT or SIGQUIT only asks the program to stop, so its owners give the terminals
/// back themselves; a second one ends the process after every recorded terminal has its
/// settings back and its cursor shown. SIGHUP never ends the process, unless the program asked
/// for it to be a request to stop as well (WatchForBreak, terminal_break.h). At most a few
/// terminals are held; returns a slot for ForgetTerminal, or -1 when full.
int RememberTerminal(int fd, const termios& settings);

/// Drops a recorded terminal once its owner has given the settings back itself.
void ForgetTerminal(int slot);

}  // namespace kelvane::host
