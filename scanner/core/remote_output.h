#pragma once
// The caller's line: paced lines and texts while carrier is present, the port field of the
// status screen, and the command that leaves the modem busy.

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
/// Draws the port field at 59,14; the first time carrier is found gone, clears the rings and
/// sends the modem the command that takes the line off hook.
void ShowPortStatus(RunContext& run);
/// Sends the modem CR, "ATM0H1" (speaker off, off hook: the board reads as busy) and CR, then
/// waits 500 ms for the transmit ring to empty; `pause_ms` (none when 0) is waited after the
/// first CR. Sent whether or not carrier is present.
void SendModemBusy(RunContext& run, std::uint32_t pause_ms);
/// The number in decimal, with a minus sign when negative.
std::string NumberText(std::int32_t value);

}  // namespace kelvane::scanner
