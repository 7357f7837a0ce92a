// kelvane-screen: prints one frame of a screen log (KELVANE_SCREEN_LOG) as text.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/info_option.h"
#include "viewer/screen_text.h"

#ifndef KELVANE_BUILD_VERSION
#define KELVANE_BUILD_VERSION "unknown"
#endif

namespace {

constexpr char kUsage[] =
    "Usage: kelvane-screen FILE [N]\n"
    "       kelvane-screen --help | --version\n"
    "Prints frame N of the screen log FILE (the file KELVANE_SCREEN_LOG names for kelvn690\n"
    "and kvconf) as text: 25 lines of 80 columns, the PC's characters (CP437) in UTF-8,\n"
    "blanks at the ends of lines cut. Colours are not shown. Frames count from 1; without\n"
    "N, the last frame that shows anything (a program clears its screen as it ends).\n"
    "Exit codes: 0 printed, 1 the file cannot be read or has no such frame, 2 a wrong\n"
    "command line.\n"
    "More: man kelvane-screen.\n";

// An empty text counts as written, since 0 equals 0. True may only mean that the bytes reach the
// stream's buffer.
bool Write(std::FILE* stream, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

int WrongCommandLine(const std::string& why) {
  Write(stderr, "kelvane-screen: " + why + "\nUsage: kelvane-screen FILE [N] (or --help)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before the checks below, which would refuse --help as an unknown option.
  if (const std::optional<int> answered = kelvane::host::AnswerInfoOption(
          argc, argv, kUsage, "kelvane-screen (Kelvane) 6.90\nbuild " KELVANE_BUILD_VERSION "\n")) {
    return *answered;
  }
  if (argc < 2) return WrongCommandLine("which screen log?");
  if (argc > 3) return WrongCommandLine("one screen log and at most one frame number");
  const std::string path = argv[1];
  // A lone "-" passes and is taken as a file name; a log named -x can be given as ./-x.
  if (path.size() > 1 && path.front() == '-') return WrongCommandLine("no option " + path);
  // Passed on as typed: ShowFrame parses it, so "abc" ends in exit code 2 from there, while "0"
  // gives 1.
  const std::optional<std::string_view> frame =
      argc == 3 ? std::optional<std::string_view>(argv[2]) : std::nullopt;
  const kelvane::viewer::ViewResult result = kelvane::viewer::ShowFrame(path, frame);
  // A full disk may show only when the buffer is flushed, so the flush comes before the exit code
  // is chosen. On failure result.out is empty and result.exit_code stands.
  const bool written = Write(stdout, result.out) && std::fflush(stdout) == 0;
  Write(stderr, result.err);
  return written ? result.exit_code : 1;
}
