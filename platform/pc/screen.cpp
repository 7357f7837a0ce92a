/*
 * Keeps the text screen as a byte array that console output, clearing and whole-image copies
 * change in place. Write sends printable bytes through PutChar, which wraps into LineFeed, which
 * scrolls. After a change Notify hands the whole image and cursor to the sink, if one is attached.
 * ClrScr and ShowImage log the old image before overwriting it, while FlushLog adds the final one
 * at the end.
 */
#include "platform/pc/screen.h"

#include <algorithm>

namespace kelvane::pc {
namespace {

constexpr std::uint8_t kBlank = ' ';
constexpr std::size_t kRowBytes = kScreenColumns * 2;

// Takes 1-based positions and does no range check: 1,1 gives 0, 1,2 gives 160 and 80,25 gives
// 3998, the last cell.
std::size_t Offset(int col, int row) {
  return (static_cast<std::size_t>(row - 1) * kScreenColumns + static_cast<std::size_t>(col - 1)) *
         2;
}

void FillBlank(std::span<std::uint8_t> bytes, std::uint8_t attr) {
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    bytes[i] = kBlank;
    bytes[i + 1] = attr;
  }
}

}  // namespace

bool CursorShape::Visible() const {
  if ((start_line & 0x20) != 0) return false;
  // Bits 0-4 hold the scan line. The shape 14,0 fails here because 14 is greater than 0.
  return (start_line & 0x1F) <= (end_line & 0x1F);
}

bool CursorShape::Tall() const {
  return (end_line & 0x1F) - (start_line & 0x1F) + 1 >= 3;
}

Screen::Screen(std::optional<std::string> log_path) {
  FillBlank(video_, text_attr_);
  if (log_path) log_ = std::make_unique<ScreenLog>(*log_path);
}

Screen::~Screen() {
  FlushLog();
}

void Screen::SetSink(ScreenSink* sink) {
  sink_ = sink;
  // A newly attached sink gets the shape and image at once, so it need not wait for the next
  // change.
  if (sink_ != nullptr) {
    sink_->CursorShapeChanged(cursor_shape_);
    Notify();
  }
}

void Screen::TextColor(std::uint8_t color) {
  // As Turbo Pascal: any bit above the colour nibble means "blink".
  if ((color & 0xF0) != 0) color = static_cast<std::uint8_t>((color & 0x0F) | 0x80);
  // The mask 70h keeps only the background, so a plain colour also ends an earlier blink: 1Fh with
  // colour 8Eh becomes 9Eh, and then colour 7 gives 17h.
  text_attr_ = static_cast<std::uint8_t>((text_attr_ & 0x70) | color);
}

void Screen::TextBackground(std::uint8_t color) {
  text_attr_ = static_cast<std::uint8_t>((text_attr_ & 0x8F) | ((color & 0x07) << 4));
}

void Screen::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  for (const char c : bytes) {
    const auto ch = static_cast<std::uint8_t>(c);
    switch (ch) {
      case '\r':
        cursor_col_ = 1;
        break;
      case '\n':
        LineFeed();
        break;
      case '\b':
        if (cursor_col_ > 1) --cursor_col_;
        break;
      case '\a':
        // What was written before the bell is on screen when it rings.
        Notify();
        if (sink_ != nullptr) sink_->Beep();
        break;
      default:
        PutChar(ch);
        break;
    }
  }
  // The image may now differ from the last end frame, so FlushLog has to write again.
  end_frame_written_ = false;
  Notify();
}

void Screen::PutChar(std::uint8_t ch) {
  const std::size_t at = Offset(cursor_col_, cursor_row_);
  video_[at] = ch;
  video_[at + 1] = text_attr_;
  // The CRT unit wraps as soon as the last column is written, so writing the bottom-right
  // cell scrolls the screen.
  if (++cursor_col_ > kScreenColumns) {
    cursor_col_ = 1;
    LineFeed();
  }
}

void Screen::LineFeed() {
  if (cursor_row_ < kScreenRows) {
    ++cursor_row_;
    return;
  }
  // Moves rows 2 to 25 up by one. The ranges overlap, but a forward copy is correct because the
  // destination starts before the source. The cursor stays in the bottom row and keeps its column.
  std::copy(video_.begin() + kRowBytes, video_.end(), video_.begin());
  FillBlank(std::span(video_).last(kRowBytes), text_attr_);
}

void Screen::ClrScr() {
  LogFrame();
  FillBlank(video_, text_attr_);
  cursor_col_ = 1;
  cursor_row_ = 1;
  end_frame_written_ = false;
  Notify();
}

void Screen::GotoXY(int col, int row) {
  if (col < 1 || col > kScreenColumns || row < 1 || row > kScreenRows) return;
  cursor_col_ = col;
  cursor_row_ = row;
  Notify();
}

void Screen::ShowImage(std::span<const std::uint8_t, kScreenImageBytes> image) {
  LogFrame();
  std::copy(image.begin(), image.end(), video_.begin());
  end_frame_written_ = false;
  Notify();
}

ScreenCell Screen::Cell(int col, int row) const {
  const std::size_t at = Offset(col, row);
  return {video_[at], video_[at + 1]};
}

void Screen::SetCursorShape(std::uint8_t start_line, std::uint8_t end_line) {
  cursor_shape_ = {start_line, end_line};
  if (sink_ != nullptr) sink_->CursorShapeChanged(cursor_shape_);
}

void Screen::FlushLog() {
  // The destructor also calls this, so an explicit flush followed by destruction logs one end
  // frame, not two.
  if (end_frame_written_) return;
  LogFrame();
  end_frame_written_ = true;
}

void Screen::LogFrame() {
  if (log_) log_->Append(video_);
}

void Screen::Notify() {
  if (sink_ != nullptr) sink_->ScreenChanged(video_, cursor_col_, cursor_row_);
}

}  // namespace kelvane::pc
