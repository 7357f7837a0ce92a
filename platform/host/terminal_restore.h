#pragma once
// Terminal settings given back when the process is ended by a signal (SIGTERM from a BBS that
// stops its door, SIGHUP when the session goes), not only at a normal end: a tty left in raw
// mode would be useless to the BBS that hands it to the next caller.

#include <termios.h>

namespace kelvane::host {

/// Records the settings to give back to terminal `fd` if a terminating signal (SIGTERM,
/// SIGHUP, SIGINT, SIGQUIT) ends the process; the first registration installs the handlers,
/// which put every recorded terminal back and then let the signal end the process as before.
/// At most a few terminals are held; returns a slot for ForgetTerminal, or -1 when full.
int RememberTerminal(int fd, const termios& settings);

/// Drops a recorded terminal once its owner has given the settings back itself.
void ForgetTerminal(int slot);

}  // namespace kelvane::host
