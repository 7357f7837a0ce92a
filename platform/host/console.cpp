#include "platform/host/console.h"

#include <string>

#include <unistd.h>

namespace kelvane::host {
namespace {

std::unique_ptr<pc::KeySource> MakeKeySource(KeyInput keys) {
  if (keys == KeyInput::kStdin) return std::make_unique<FdKeySource>(STDIN_FILENO);
  return std::make_unique<pc::KeyQueue>();
}

}  // namespace

Console::Console(ConsoleOptions options)
    : options_(std::move(options)),
      screen_(ScreenLogPathFromEnvironment()),
      keys_(MakeKeySource(options_.keys)),
      keyboard_(*keys_, options_.on_end_of_input),
      input_(screen_, keyboard_, options_.wait_frames) {
  Attach();
}

Console::~Console() {
  screen_.FlushLog();
  Detach();
}

void Console::Attach() {
  if (options_.keys == KeyInput::kStdin) raw_ = std::make_unique<RawTerminal>(STDIN_FILENO);
  mirror_ = TerminalMirror::ForStdout(options_.mirroring);
  speaker_.SetBeeper(mirror_.get());
  // A new mirror has drawn nothing yet, so attaching it draws the whole screen.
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
  Attach();
}

void WriteErrorLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  FdTerminalOutput(STDERR_FILENO).WriteOut(line);
}

}  // namespace kelvane::host
