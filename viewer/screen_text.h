#pragma once
// A screen log read back: which frames it holds, and one frame as the text it showed.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/pc/screen.h"

namespace kelvane::viewer {

/// The frame as text: 25 lines of 80 columns, row by row, each character in UTF-8 as the PC
/// showed it (CP437, the control bytes as their glyphs), blanks at the end of a line cut and
/// every line ended by '\n'. Attributes (colours, blinking) are not shown.
std::string FrameAsText(std::span<const std::uint8_t, pc::kScreenImageBytes> image);

/// What a screen log of `size_bytes` holds: its whole frames, and the bytes of a frame cut off
/// at its end (a writer stopped part-way), which are no frame.
struct LogShape {
  std::uint64_t frames = 0;
  std::uint64_t cut_bytes = 0;
};
LogShape ShapeOf(std::uint64_t size_bytes);

/// A frame number as given on the command line: decimal digits only, counting from 1. A
/// number too large for 64 bits comes back as the largest value (no log holds that many);
/// anything that is not digits (a sign, a blank, nothing) is nullopt.
std::optional<std::uint64_t> ParseFrameNumber(std::string_view text);

/// What one command line of kelvane-screen gives: the exit code and the texts for stdout and
/// stderr.
struct ViewResult {
  int exit_code = 0;
  std::string out;
  std::string err;
};

/// Reads frame `frame` (as typed: 1 for the first) of the screen log at `path`; without
/// `frame`, the last whole frame that shows any character (the last one when none does). Exit code
/// 0 with the frame's text (and, on stderr, a note when the file ends in a cut-off frame); 1 with a
/// message when the file cannot be read, holds no whole frame or has no frame of that number; 2
/// when `frame` is not a number.
ViewResult ShowFrame(const std::string& path, std::optional<std::string_view> frame);

}  // namespace kelvane::viewer
