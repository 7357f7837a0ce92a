#pragma once
// The run's one line in the host's system log (the journal under systemd): what came in, what
// the checks said, what was found, where the file went and how the run ended, so that a SysOp
// reads it where the host's other news is.

#include <string>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// The ident of the journal line.
inline constexpr std::string_view kJournalIdent = "kelvn690";

/// The verdict word of the run: "virus", "damaged", "unverified", "clean", or "not scanned"
/// for a run that ended before any check judged the upload (a file the board's lists refuse).
std::string RunVerdictWord(const RunContext& run);

/// The line's text: "upload C:\UP\GAMES.ZIP, user 1: virus, found SIG in MEMBER, ...; moved to
/// VirusDir C:\VIRUS\GAMES.ZIP; exit code 24".
std::string JournalLineText(RunContext& run, int exit_code);

/// Sends the line to the system log (facility user), unless KELVANE_SYSLOG is "0".
/// KELVANE_SYSLOG_SOCKET names another datagram socket than /dev/log (for tests and unusual
/// set-ups). Never waits and never fails the run.
void WriteJournalLine(RunContext& run, int exit_code);

}  // namespace kelvane::scanner
