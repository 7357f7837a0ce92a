#include "setup/dos_shell.h"

#include <optional>
#include <string>

#include "platform/dos/exec.h"
#include "platform/pc/screen.h"

namespace kelvane::setup {
namespace {

using pc::colours::kBlack;
using pc::colours::kBlue;
using pc::colours::kRed;
using pc::colours::kYellow;
constexpr std::uint8_t kBlinkingWhite = pc::colours::kBlink | pc::colours::kWhite;
constexpr std::size_t kMaxCommand = 79;

// The interpreter's host program, or nullopt when there is none to start.
std::optional<std::string> CommandInterpreter(const Setup& setup) {
  if (const std::optional<std::string> comspec = setup.env.Get("COMSPEC")) {
    const dos::Resolved resolved = setup.dos.ResolvePath(*comspec, dos::PathUse::kExisting);
    if (resolved.error != dos::kOk) return std::nullopt;
    return resolved.host_path;
  }
  if (setup.default_command_interpreter.empty()) return std::nullopt;
  return setup.default_command_interpreter;
}

// Runs the interpreter with the terminal lent to it; false when it could not be started.
bool RunInterpreter(Setup& setup, const std::string& command) {
  const std::optional<std::string> program = CommandInterpreter(setup);
  if (!program) return false;
  host::LentTerminal lent(setup.terminal);
  // The interpreter is interactive: it reads the keyboard and owns the terminal meanwhile.
  dos::ExecOptions options;
  options.input = dos::ChildInput::kTerminal;
  const dos::ExecResult result =
      dos::Exec(*program, command, dos::ChildOutput::kInherited, setup.env, options);
  if (result.dos_error != dos::kOk) return false;
  setup.LastExitWord = result.StatusWord();
  return true;
}

}  // namespace

void DosShell(Setup& setup) {
  pc::Screen& screen = setup.screen;
  screen.Write("\r\n\r\n");
  screen.TextBackground(kRed);
  screen.Write(" Hit <RETURN> to Shell to DOS \r\n");
  screen.TextBackground(kBlue);
  screen.TextColor(kYellow);
  screen.Write(" DOS command? -> ");
  std::string command = setup.input.ReadLine(kMaxCommand);
  if (!command.empty()) command = ("/C " + command).substr(0, kMaxCommand);
  if (command.empty()) {
    screen.TextBackground(kBlack);
    screen.SetTextAttr(kBlinkingWhite);
    screen.Write("\r\n");
    screen.Write("Type \"Exit\" to return to Kelvane v6.90 Setup\r\n");
  }
  if (!RunInterpreter(setup, command)) {
    screen.Write("\aCould not execute COMMAND.COM\r\n");
    command.clear();
  }
  // DOS keeps the status of the last program that ran, so a failed start can show both.
  if (setup.LastExitWord != 0) {
    screen.Write("\aError Executing Your Command \r\n");
    command.clear();
  }
  if (!command.empty()) {
    screen.TextBackground(kBlack);
    screen.SetTextAttr(kBlinkingWhite);
    screen.Write("---- Hit ENTER ---- ");
    screen.SetTextAttr(setup.NormalAttr);
    setup.input.ReadLine(255);
  }
  setup.dos.ChangeDirectory(setup.StartDir.view());
}

}  // namespace kelvane::setup
