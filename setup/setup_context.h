#pragma once
// What every part of the setup utility works on: the platform services it uses and the
// setup's run-wide state (working configuration, start directory, editor mode).

#include <array>
#include <cstdint>
#include <string>

#include "common/scan_config.h"
#include "common/str.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/environment.h"
#include "platform/dos/files.h"
#include "platform/host/console.h"
#include "platform/pc/console_input.h"
#include "platform/pc/screen.h"
#include "platform/pc/speaker.h"

namespace kelvane::setup {

/// The platform services of one run of the setup utility; all must outlive it.
struct SetupServices {
  dos::Dos& dos;
  pc::Screen& screen;
  pc::ConsoleInput& input;
  pc::Speaker& speaker;
  dos::Clock& clock;
  const dos::Environment& env;
  /// Hands the terminal to the command interpreter of the DOS shell and takes it back.
  host::TerminalLender& terminal;
  /// Host path of the command interpreter used when COMSPEC is unset (the stand-in
  /// COMMAND.COM); empty when there is none.
  std::string default_command_interpreter;
};

/// The setup's state for one run, with the services it uses.
struct Setup {
  explicit Setup(const SetupServices& services)
      : dos(services.dos),
        screen(services.screen),
        input(services.input),
        speaker(services.speaker),
        clock(services.clock),
        env(services.env),
        terminal(services.terminal),
        default_command_interpreter(services.default_command_interpreter),
        NormalAttr(services.screen.TextAttr()) {}

  dos::Dos& dos;
  pc::Screen& screen;
  pc::ConsoleInput& input;
  pc::Speaker& speaker;
  dos::Clock& clock;
  const dos::Environment& env;
  host::TerminalLender& terminal;
  std::string default_command_interpreter;

  /// The current directory when the setup started; home of KELVN690.DAT and the list files.
  Str<255> StartDir;
  /// The working configuration: every question reads and changes it; only SaveConfig writes
  /// it to the file.
  ScanConfig cfg;
  /// Record 0 as last read or written, so that a save changes only the bytes of fields that
  /// changed.
  std::array<std::uint8_t, kScanConfigSize> cfg_bytes{};
  /// KELVN690.DAT, open from OpenConfigFile until the main menu has saved it.
  dos::RecordFile config_file;
  /// True when OpenConfigFile had to create the file.
  bool NewConfigFile = false;
  /// The text attribute of the field being edited.
  std::uint8_t EditAttr = 5;
  /// Insert (true) or overwrite mode of the line editor, kept from one edit to the next.
  bool InsertMode = false;
  /// The text attribute found at program start.
  std::uint8_t NormalAttr;
  /// The return status word of the last program the DOS shell ran (DOS function 4Dh).
  std::uint16_t LastExitWord = 0;
};

/// `StartDir` joined with a file name, without doubling the backslash of a drive's root.
std::string StartDirFile(const Setup& setup, std::string_view file_name);

}  // namespace kelvane::setup
