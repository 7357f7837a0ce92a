// KELVN690: the upload scanner, started by TAG's post-upload batch file with six parameters.

#include <memory>
#include <string>
#include <vector>

#include "platform/dos/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/environment.h"
#include "platform/host/console.h"
#include "platform/dos/termination.h"
#include "platform/host/line_config.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/multitasker.h"
#include "platform/pc/screen.h"
#include "scanner/core/run_driver.h"
#include "scanner/remote/serial_driver.h"

namespace {

// A BBS on Linux may pass the upload directory as a host path; the scanner sees DOS paths only.
std::string DosFormOfUploadDir(const kelvane::dos::DriveMap& drives, const std::string& param) {
  if (param.empty() || param[0] != '/') return param;
  const std::optional<std::string> dos_form = drives.DosFormOf(param);
  if (!dos_form) return param;
  return dos_form->back() == '\\' ? *dos_form : *dos_form + "\\";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelvane;
  std::vector<std::string> params(argv + 1, argv + argc);
  // A stop request (SIGTERM) ends the run at its next check with the work directory removed;
  // a hang-up (SIGHUP) is the caller's carrier lost, never the end of the run.
  dos::InstallTerminationHandlers();

  dos::DriveMap drives = dos::DriveMap::FromEnvironment();
  if (params.size() >= 4) params[3] = DosFormOfUploadDir(drives, params[3]);
  dos::Dos machine = dos::Dos::FromHost(std::move(drives));
  dos::SystemClock clock;
  dos::Environment env = dos::Environment::FromProcess();
  pc::PlainDos multitasker;

  pc::IoBus bus;
  const host::HostLines lines = host::AttachLinesFromEnvironment(bus, host::ProcessEnvironment);
  host::WriteLineErrorsToStderr(lines, "kelvn690");
  std::vector<scanner::PortLineFault> line_faults;
  for (const host::LineError& error : lines.errors) {
    line_faults.push_back({error.com_number, error.setting, error.reason});
  }
  scanner::SerialDriver port(bus, clock);

  host::Console console(
      {lines.mirror_screen_to_stdout ? host::Mirroring::kOn : host::Mirroring::kOff});
  pc::Screen& screen = console.Screen();

  const scanner::RunServices services{machine, screen, clock, env, multitasker, port, line_faults};
  return scanner::RunScanner(services, params);
}
