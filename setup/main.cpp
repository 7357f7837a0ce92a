// KVCONF: the setup utility that writes the scanner's configuration file KELVN690.DAT.

#include <string>
#include <utility>

#include "platform/dos/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/environment.h"
#include "platform/dos/process_end.h"
#include "platform/host/console.h"
#include "platform/host/program_files.h"
#include "setup/setup_run.h"

int main() {
  using namespace kelvane;
  dos::Dos machine = dos::Dos::FromHost(dos::DriveMap::FromEnvironment());
  dos::SystemClock clock;
  const dos::Environment env = dos::Environment::FromProcess();

  // A script that runs out must not leave the setup waiting: only what was saved stays.
  host::Console console(
      {host::Mirroring::kOn, host::KeyInput::kStdin, pc::InputWaitFrames::kOn, [] {
         host::WriteErrorLine("kvconf: keyboard input ended");
         dos::EndProcess(1);
       }});
  const setup::SetupServices services{
      machine,         console.Screen(),
      console.Input(), console.Speaker(),
      clock,           env,
      console,         host::StandInProgramPath("COMMAND.COM").value_or("")};
  return setup::RunSetup(services);
}
