#include "platform/host/console.h"

#include <string>

#include <unistd.h>

#include "platform/host/terminal_break.h"

namespace kelvane::host {
namespace {

std::unique_ptr<pc::KeySource> MakeKeySource(const ConsoleOptions& options) {
  if (options.keys != KeyInput::kStdin) return std::make_unique<pc::KeyQueue>();
  if (options.on_break) WatchForBreak();
  return std::make_unique<FdKeySource>(STDIN_FILENO, 50, options.on_break);
}

}  // namespace

Console::Console(ConsoleOptions options)
    : options_(std::move(options)),
      screen_(ScreenLogPathFromEnvironment()),
      keys_(MakeKeySource(options_)),
      keyboard_(*keys_, options_.on_end_of_input),
      input_(screen_, keyboard_, options_.wait_frames) {
  Attach(TerminalContent::kOurs);
}

Console::~Console() {
  screen_.FlushLog();
  Detach();
}

void Console::Attach(TerminalContent content) {
  if (options_.keys == KeyInput::kStdin) raw_ = std::make_unique<RawTerminal>(STDIN_FILENO);
  mirror_ = TerminalMirror::ForStdout(options_.mirroring, content);
  speaker_.SetBeeper(mirror_.get());
  // A new mirror of an empty terminal draws the whole screen as it is attached; one over a
  // child's output only takes note of it.
  screen_.SetSink(mirror_.get());
}

void Console::Detach() {
  // The screen must not draw through a mirror that is gone.
  screen_.SetSink(nullptr);
  speaker_.SetBeeper(nullptr);
  mirror_.reset();
  raw_.reset();
}

void Console::LendTerminal() {
  Detach();
}

void Console::TakeTerminalBack() {
  // The child's last words (a directory listing, say) are what the user reads next.
  Attach(TerminalContent::kChildOutput);
}

void WriteErrorLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  FdTerminalOutput(STDERR_FILENO).WriteOut(line);
}

void WriteErrorLineBelowScreen(std::string_view text) {
  WriteErrorLine((IsTerminal(STDERR_FILENO) ? "\r\n" : "") + std::string(text));
}

}  // namespace kelvane::host
