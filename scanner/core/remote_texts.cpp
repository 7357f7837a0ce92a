/*
 * Probes the caller's terminal and uses the answer twice: to fill or empty the run's table of ANSI
 * sequences, and to choose which variant of a text file is sent. Sending a file probes anew
 * instead of reading the table. A probe takes a second and drains the receive ring.
 */
#include "scanner/core/remote_texts.h"

#include <array>
#include <optional>
#include <string>

#include "platform/dos/files.h"
#include "scanner/core/activity_output.h"
#include "scanner/core/remote_output.h"
#include "scanner/remote/serial_driver.h"

namespace kelvane::scanner {
namespace {

// The position is the index run.Ansi takes: 0 to 7 are text colours, 8 to 15 backgrounds, so
// Ansi(1) is red.
constexpr std::array<std::string_view, 19> kAnsiSequences = {
    "\x1b[30m", "\x1b[31m", "\x1b[32m", "\x1b[33m", "\x1b[34m", "\x1b[35m", "\x1b[36m",
    "\x1b[37m", "\x1b[40m", "\x1b[41m", "\x1b[42m", "\x1b[43m", "\x1b[44m", "\x1b[45m",
    "\x1b[46m", "\x1b[47m", "\x1b[4m",  "\x1b[5m",  "\x1b[8m"};

constexpr char kCtrlZ = '\x1a';

}  // namespace

bool AnsiQuery(RunContext& run) {
  char reply = 0;
  run.port.SendString(Str<255>("\x1b[6n"));
  run.port.SendString(Str<255>("\r"));
  run.clock.Delay(1000);
  while (!run.port.ReceiveEmpty()) reply = static_cast<char>(run.port.ReceiveChar());
  // A report such as ESC[24;1R ends in R; an empty ring leaves 0, which counts as no ANSI.
  return reply == 'R';
}

void DetectRemoteAnsi(RunContext& run) {
  if (AnsiQuery(run)) {
    for (std::size_t i = 0; i < kAnsiSequences.size(); ++i) run.AnsiSeq[i] = kAnsiSequences[i];
    RefreshStatus(run);
    SayLine(run, "Remote Ansi Detected");
    run.port.SendString(Str<255>(run.Ansi(1) + "Remote Ansi Detected"));
    run.clock.Delay(1000);
  } else {
    RefreshStatus(run);
    SayLine(run, "Remote does not support ANSI");
    run.port.SendString(Str<255>("No Ansi Detected"));
    run.clock.Delay(1000);
    // Empty sequences let callers join run.Ansi to their text without a check.
    for (Str<255>& seq : run.AnsiSeq) seq = "";
  }
}

void SendTextFile(RunContext& run, std::string_view base_name) {
  if (!run.port.CarrierDetect()) return;
  const std::string stem = run.StartDir.str() + "\\" + std::string(base_name);
  const std::string path = stem + (AnsiQuery(run) ? ".CLR" : ".MSG");
  dos::TextFile file;
  if (file.OpenRead(run.dos, path) != dos::kOk) return;
  RefreshStatus(run);
  SayLine(run, "Sending " + path + ", Please Wait...");
  while (const std::optional<char> ch = file.ReadChar()) {
    if (*ch == kCtrlZ) break;
    // A single character stays under the length that makes RemoteText wait 150 ms.
    RemoteText(run, std::string_view(&*ch, 1));
  }
  file.Close();
  RemoteLine(run, "");
  RemoteLine(run, "");
}

}  // namespace kelvane::scanner
