#pragma once
// The PC's 80x25 colour text screen: 4000 bytes of video memory (character, attribute) held
// by the object, with console output at the cursor in the manner of Turbo Pascal's CRT unit.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/pc/screen_log.h"
#include "platform/pc/speaker.h"

namespace kelvane::pc {

inline constexpr int kScreenColumns = 80;               ///< columns of the colour text mode
inline constexpr int kScreenRows = 25;                  ///< rows of the colour text mode
inline constexpr std::size_t kScreenImageBytes = 4000;  ///< video memory: 2 bytes per cell

/// The text colours by their CRT names, for TextColor and (0..7) TextBackground.
namespace colours {
inline constexpr std::uint8_t kBlack = 0;
inline constexpr std::uint8_t kBlue = 1;
inline constexpr std::uint8_t kCyan = 3;
inline constexpr std::uint8_t kRed = 4;
inline constexpr std::uint8_t kMagenta = 5;
inline constexpr std::uint8_t kLightBlue = 9;
inline constexpr std::uint8_t kYellow = 14;
inline constexpr std::uint8_t kWhite = 15;
inline constexpr std::uint8_t kBlink = 0x80;  ///< added to a text colour
}  // namespace colours

/// A full copy of video memory: for each cell, row by row, the character then the attribute.
using ScreenImage = std::array<std::uint8_t, kScreenImageBytes>;

/// One cell: a CP437 character and its attribute (low nibble text colour, bits 4-6
/// background, bit 7 blinking).
struct ScreenCell {
  std::uint8_t ch = 0;
  std::uint8_t attr = 0;
  friend bool operator==(const ScreenCell&, const ScreenCell&) = default;
};

/// The text cursor's start and end scan lines, as video BIOS function 01h takes them.
struct CursorShape {
  std::uint8_t start_line = 6;
  std::uint8_t end_line = 7;

  /// False when the BIOS shows no cursor: bit 5 of the start line set, or a start line below
  /// the end line (as the hiding shape 14,0 on a colour card).
  bool Visible() const;
  /// True for a cursor three or more scan lines tall (the insert-mode block).
  bool Tall() const;
  friend bool operator==(const CursorShape&, const CursorShape&) = default;
};

/// Observer of the screen, implemented by a host's mirror (a terminal) and by tests.
class ScreenSink : public Beeper {
 public:
  /// The image or the cursor position may have changed; called after every screen operation.
  /// cursor_col and cursor_row are 1-based.
  virtual void ScreenChanged(const ScreenImage& image, int cursor_col, int cursor_row) = 0;
  /// The cursor shape was set.
  virtual void CursorShapeChanged(CursorShape shape) = 0;
};

/// Whether console output goes through the BIOS or straight into video memory. Both end in
/// the same cells here; the switch is kept for what the program reports.
enum class DirectVideo { kOff, kOn };

/// The text screen. Starts as DOS leaves a cleared screen (blanks in 07h), attribute 07h,
/// cursor at 1,1, underline cursor 6,7.
class Screen {
 public:
  /// log_path, when given, names the screen log (see FlushLog).
  explicit Screen(std::optional<std::string> log_path = std::nullopt);
  /// Appends the last frame to the screen log (FlushLog).
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  /// Attaches an observer (or none, with null); it must outlive the screen or be detached.
  void SetSink(ScreenSink* sink);

  /// Text colour 0..15; any bit above the low nibble (Blink = 80h) makes it blink. The
  /// background is kept.
  void TextColor(std::uint8_t color);
  /// Background 0..7 (higher bits ignored); text colour and blink are kept.
  void TextBackground(std::uint8_t color);
  /// The current text attribute.
  std::uint8_t TextAttr() const { return text_attr_; }
  /// Sets the whole current text attribute.
  void SetTextAttr(std::uint8_t attr) { text_attr_ = attr; }

  /// Writes bytes at the cursor with the current attribute. Wraps after column 80 and
  /// scrolls up at the bottom (the new row blank in the current attribute); CR goes to column
  /// 1, LF one row down (scrolling at the bottom), BS one column left (not past column 1),
  /// BEL beeps through the sink and writes nothing.
  void Write(std::string_view bytes);
  /// Fills the screen with blanks in the current attribute; cursor to 1,1. The image being
  /// cleared is appended to the screen log first.
  void ClrScr();
  /// Moves the cursor to col,row (1-based); a position off the screen is ignored.
  void GotoXY(int col, int row);
  /// The cursor's column, 1..80.
  int WhereX() const { return cursor_col_; }
  /// The cursor's row, 1..25.
  int WhereY() const { return cursor_row_; }

  /// Copies a full image into video memory; the cursor and the attribute stay. The image
  /// being replaced is appended to the screen log first.
  void ShowImage(std::span<const std::uint8_t, kScreenImageBytes> image);
  /// A copy of video memory.
  ScreenImage SaveImage() const { return video_; }
  /// Puts a saved copy back (as ShowImage, logged the same way).
  void RestoreImage(std::span<const std::uint8_t, kScreenImageBytes> image) { ShowImage(image); }
  /// Video memory as it is now.
  const ScreenImage& Image() const { return video_; }
  /// The cell at col,row (1-based, both in range).
  ScreenCell Cell(int col, int row) const;

  /// Sets the cursor's scan lines (video BIOS function 01h) and tells the sink.
  void SetCursorShape(std::uint8_t start_line, std::uint8_t end_line);
  /// The last shape set.
  CursorShape GetCursorShape() const { return cursor_shape_; }

  /// Sets the direct-video switch (on at start).
  void SetDirectVideo(DirectVideo mode) { direct_video_ = mode; }
  /// The direct-video switch as last set.
  DirectVideo GetDirectVideo() const { return direct_video_; }

  /// Appends the current image to the screen log as the end-of-process frame, once: a second
  /// call with no screen change in between (or the destructor after it) adds nothing.
  void FlushLog();

  /// Appends the current image to the screen log now, whatever was logged before: a program
  /// that waits for input logs what the user sees while it waits.
  void LogCurrentFrame() { LogFrame(); }

 private:
  void PutChar(std::uint8_t ch);
  void LineFeed();
  void LogFrame();
  void Notify();

  ScreenImage video_{};
  std::uint8_t text_attr_ = 0x07;
  int cursor_col_ = 1;
  int cursor_row_ = 1;
  CursorShape cursor_shape_{};
  DirectVideo direct_video_ = DirectVideo::kOn;
  ScreenSink* sink_ = nullptr;
  std::unique_ptr<ScreenLog> log_;
  bool end_frame_written_ = false;
};

}  // namespace kelvane::pc
