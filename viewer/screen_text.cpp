#include "viewer/screen_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "platform/pc/cp437.h"

namespace kelvane::viewer {
namespace {

constexpr std::string_view kProgram = "kelvane-screen: ";

// 00h shows as a blank as much as 20h does; both end a line's text.
bool ShowsBlank(std::uint8_t ch) {
  return pc::Cp437ToUnicode(ch) == U' ';
}

bool ShowsNothing(const pc::ScreenImage& image) {
  for (std::size_t i = 0; i < image.size(); i += 2) {
    if (!ShowsBlank(image[i])) return false;
  }
  return true;
}

std::string Frames(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

ViewResult Failure(std::string message) {
  return ViewResult{1, {}, std::string(kProgram) + message + "\n"};
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string FrameAsText(std::span<const std::uint8_t, pc::kScreenImageBytes> image) {
  std::string text;
  for (int row = 0; row < pc::kScreenRows; ++row) {
    const auto line = image.subspan(static_cast<std::size_t>(row * pc::kScreenColumns) * 2,
                                    pc::kScreenColumns * 2);
    int end = pc::kScreenColumns;
    while (end > 0 && ShowsBlank(line[static_cast<std::size_t>(end - 1) * 2])) --end;
    for (int col = 0; col < end; ++col) {
      text += pc::Cp437ToUtf8(line[static_cast<std::size_t>(col) * 2]);
    }
    text += '\n';
  }
  return text;
}

LogShape ShapeOf(std::uint64_t size_bytes) {
  return LogShape{size_bytes / pc::kScreenImageBytes, size_bytes % pc::kScreenImageBytes};
}

std::optional<std::uint64_t> ParseFrameNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    value = value > (kMost - digit) / 10 ? kMost : value * 10 + digit;
  }
  return value;
}

ViewResult ShowFrame(const std::string& path, std::optional<std::string_view> frame) {
  std::optional<std::uint64_t> number;
  if (frame) {
    number = ParseFrameNumber(*frame);
    if (!number) {
      return ViewResult{2,
                        {},
                        std::string(kProgram) +
                            "N is a frame number (1 for the first): " + std::string(*frame) + "\n"};
    }
  }
  // Only a regular file has a size to count frames by; a FIFO would also never end.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error) return Failure("cannot read " + path + ": " + error.message());
  if (!std::filesystem::is_regular_file(status)) {
    return Failure("cannot read " + path + ": not a regular file");
  }
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return Failure("cannot read " + path + ": " + error.message());

  const LogShape shape = ShapeOf(size);
  if (shape.frames == 0) {
    return Failure(path + " holds no whole screen frame (" + std::to_string(size) +
                   " bytes; a frame is 4000)");
  }
  if (number && (*number < 1 || *number > shape.frames)) {
    // Named as typed: a number past 64 bits is no frame either.
    return Failure("there is no frame " + std::string(*frame) + ": " + path + " holds " +
                   Frames(shape.frames) + ", 1 to " + std::to_string(shape.frames));
  }

  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Failure("cannot read " + path + ": " + std::strerror(errno));
  pc::ScreenImage image{};
  const auto read_frame = [&](std::uint64_t n) {
    const auto offset = static_cast<long>((n - 1) * pc::kScreenImageBytes);
    return std::fseek(file.get(), offset, SEEK_SET) == 0 &&
           std::fread(image.data(), 1, image.size(), file.get()) == image.size();
  };
  // A program clears its screen as it ends, and that blank screen is logged last: the screen
  // it ended on is the last one that shows anything.
  std::uint64_t wanted = number.value_or(shape.frames);
  bool read = read_frame(wanted);
  while (read && !number && wanted > 1 && ShowsNothing(image)) read = read_frame(--wanted);
  if (!read) {
    // The file shrank since its size was read (a log being rewritten): no frame to show.
    return Failure("cannot read frame " + std::to_string(wanted) + " of " + path);
  }

  ViewResult result{0, FrameAsText(image), {}};
  if (shape.cut_bytes != 0) {
    result.err = std::string(kProgram) + path + " ends in " + std::to_string(shape.cut_bytes) +
                 " bytes of a cut-off frame, left out\n";
  }
  return result;
}

}  // namespace kelvane::viewer
