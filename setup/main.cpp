// KVCONF: the setup utility that writes the scanner's configuration file KELVN690.DAT.

#include <string>
#include <utility>

#include "platform/dos/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/environment.h"
#include "platform/dos/process_end.h"
#include "platform/host/console.h"
#include "platform/host/info_option.h"
#include "platform/host/program_files.h"
#include "setup/setup_run.h"

// Turbo Pascal's Ctrl-Break ended a program with this exit code.
constexpr int kBreakExitCode = 255;

#ifndef KELVANE_BUILD_VERSION
#define KELVANE_BUILD_VERSION "unknown"
#endif

constexpr char kUsage[] =
    "Usage: kvconf\n"
    "       kvconf --help | --version\n"
    "Kelvane 6.90 setup: edits the scanner's configuration KELVN690.DAT, interactively on\n"
    "the terminal (or with the keys on stdin). It takes no parameters: start it in the\n"
    "scanner's directory, where KELVN690.DAT, NoScan.Lst and ComntDir.Lst are kept. It\n"
    "reads TAG's STATUS.DAT from the BBS directory.\n"
    "Settings (environment):\n"
    "  KELVANE_DRIVES      drive letters to host directories: C=/srv/bbs/c;D=/srv/d\n"
    "  COMSPEC             DOS path of the DOS shell's command interpreter (unset: the\n"
    "                      stand-in COMMAND.COM in ../lib/kelvane/dosbin)\n"
    "  KELVANE_SCREEN_LOG  file that receives every 4000-byte screen image\n"
    "Ctrl-C, SIGINT, SIGTERM, SIGQUIT or SIGHUP end it without saving, as Ctrl-Break ended a\n"
    "DOS program; Esc in the main menu saves and ends it.\n"
    "Exit codes: 0 saved or left, 1 keyboard input ended, 101 an empty KELVN690.DAT\n"
    "(removed), 255 ended by Ctrl-C or a signal (nothing saved), another DOS error code\n"
    "when a file could not be read or written.\n"
    "More: man kvconf; README.md in /usr/share/doc/kelvane (or the source tree).\n";

int main(int argc, char** argv) {
  // --help or --version as the only parameter answers and ends before the screen is taken;
  // any other parameters are ignored, as they always were.
  if (const std::optional<int> answered = kelvane::host::AnswerInfoOption(
          argc, argv, kUsage, "kvconf (Kelvane) 6.90\nbuild " KELVANE_BUILD_VERSION "\n")) {
    return *answered;
  }
  using namespace kelvane;
  dos::Dos machine = dos::Dos::FromHost(dos::DriveMap::FromEnvironment());
  dos::SystemClock clock;
  const dos::Environment env = dos::Environment::FromProcess();

  int code = 0;
  {
    // A script that runs out must not leave the setup waiting: only what was saved stays. A
    // break leaves the same way, with nothing saved.
    host::Console console({host::Mirroring::kOn, host::KeyInput::kStdin, pc::InputWaitFrames::kOn,
                           [] {
                             host::WriteErrorLine("kvconf: keyboard input ended");
                             dos::EndProcess(1);
                           },
                           [] { dos::EndProcess(kBreakExitCode); }});
    const setup::SetupServices services{
        machine,         console.Screen(),
        console.Input(), console.Speaker(),
        clock,           env,
        console,         host::StandInProgramPath("COMMAND.COM").value_or("")};
    code = setup::RunSetup(services);
  }
  // Said once the terminal is the user's again, below the last screen.
  if (code == kBreakExitCode) {
    host::WriteErrorLineBelowScreen("kvconf: stopped by Ctrl-C or a signal, without saving");
  }
  return code;
}
