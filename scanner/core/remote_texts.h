#pragma once
// The caller's terminal: the ANSI probe that fills the colour table, and the SysOp's text files.

#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// True when the caller's terminal answers the cursor-position request (last byte "R").
bool AnsiQuery(RunContext& run);
/// The start-up probe: fills AnsiSeq for an ANSI terminal, empties it otherwise, and tells
/// the screen and the caller.
void DetectRemoteAnsi(RunContext& run);
/// Sends StartDir\<name>.CLR to an ANSI caller, else <name>.MSG, up to a Ctrl-Z; nothing
/// without carrier or when the file is missing.
void SendTextFile(RunContext& run, std::string_view base_name);

}  // namespace kelvane::scanner
