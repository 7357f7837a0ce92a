#pragma once
// What the caller sees: paced lines and texts while carrier is present, the ANSI probe and
// colour table, SysOp text files, and the port field of the status screen.

#include <cstdint>
#include <string>
#include <string_view>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Sends text and CR LF while carrier is present; waits 150 ms after a text longer than 2.
void RemoteLine(RunContext& run, std::string_view text);
/// Sends text without a line end while carrier is present; waits 150 ms after a text longer
/// than 2.
void RemoteText(RunContext& run, std::string_view text);
/// Sends StartDir\<name>.CLR to an ANSI caller, else <name>.MSG, up to a Ctrl-Z; nothing
/// without carrier or when the file is missing.
void SendTextFile(RunContext& run, std::string_view base_name);
/// The start-up probe: fills AnsiSeq for an ANSI terminal, empties it otherwise, and tells
/// the screen and the caller.
void DetectRemoteAnsi(RunContext& run);
/// True when the caller's terminal answers the cursor-position request (last byte "R").
bool AnsiQuery(RunContext& run);
/// Draws the port field at 59,14; the first time carrier is found gone, clears the rings and
/// sends the modem the command that takes the line off hook.
void ShowPortStatus(RunContext& run);
/// The number in decimal, with a minus sign when negative.
std::string NumberText(std::int32_t value);

}  // namespace kelvane::scanner
