#include "scanner/core/remote_output.h"

#include <algorithm>

#include "common/pascal.h"
#include "scanner/remote/serial_driver.h"

namespace kelvane::scanner {
namespace {

constexpr std::uint8_t kCarriageReturn = 13;

// Short texts (single characters of a text file, empty lines) go out at line speed; longer
// ones are paced for slow modems and the small transmit ring.
void PaceAfter(RunContext& run, std::string_view text) {
  if (text.size() > 2) run.clock.Delay(150);
}

}  // namespace

void RemoteLine(RunContext& run, std::string_view text) {
  if (!run.port.CarrierDetect()) return;
  run.port.SendString(Str<255>(text));
  run.port.SendString(Str<255>("\r\n"));
  PaceAfter(run, text);
}

void RemoteText(RunContext& run, std::string_view text) {
  if (!run.port.CarrierDetect()) return;
  run.port.SendString(Str<255>(text));
  PaceAfter(run, text);
}

void ShowPortStatus(RunContext& run) {
  run.screen.GotoXY(59, 14);
  run.screen.TextBackground(3);
  run.screen.Write(std::string(20, ' '));
  run.screen.GotoXY(59, 14);
  if (run.TransferSpeed == "0") {
    run.screen.TextColor(1);
    run.screen.Write("[>Local Mode<]");
  } else if (run.port.CarrierDetect()) {
    run.screen.TextColor(15);
    run.screen.Write("[>COM" + DecimalText(run.PortNumber) + "<]");
  } else {
    run.screen.TextColor(0x84);
    run.screen.Write("[>Carrier Lost<]");
    if (!run.CarrierLostHandled) {
      run.CarrierLostHandled = true;
      run.port.ClearTransmitRing();
      run.port.ClearReceiveRing();
      run.clock.Delay(1000);
      SendModemBusy(run, 500);
    }
  }
}

void SendModemBusy(RunContext& run, std::uint32_t pause_ms) {
  // A socket, stdio or fd caller has no modem: the commands would reach him as text, and the
  // hang-up is the line's closing. The pauses stay as they are.
  const auto& modems = run.services.modem_ports;
  const bool modem = std::find(modems.begin(), modems.end(), run.PortNumber) != modems.end();
  // The first return ends whatever the modem holds of a command line; the pause lets it take
  // the command that follows.
  if (modem) run.port.SendChar(kCarriageReturn);
  if (pause_ms > 0) run.clock.Delay(pause_ms);
  if (modem) {
    run.port.SendString(Str<255>("ATM0H1"));
    run.port.SendChar(kCarriageReturn);
  }
  run.clock.Delay(500);
}

std::string NumberText(std::int32_t value) {
  return DecimalText(value);
}

}  // namespace kelvane::scanner
