#pragma once
// Reading DOS text files line by line, the way a Pascal program reads them into a Str[255].

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

/// The longest line a Str[255] holds; the rest of a longer line is dropped.
inline constexpr std::size_t kDosLineMax = 255;

/// Reads lines from the bytes of a DOS text file. A CR or an LF ends a line, a CR directly
/// followed by an LF counts as one line end, and a Ctrl-Z (1Ah) byte ends the file. The last
/// line needs no line end; an empty text after the last line end is no line.
class DosLineReader {
 public:
  /// Reads from bytes, which must outlive the reader; lines longer than max_length are cut.
  explicit DosLineReader(std::string_view bytes, std::size_t max_length = kDosLineMax);

  /// The next line without its line end, cut to max_length characters, or nullopt at the end
  /// of the file.
  std::optional<std::string> Next();

  /// True when no line is left.
  bool AtEnd() const { return pos_ >= bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t max_length_;
  std::size_t pos_ = 0;
};

/// All lines of a DOS text file (see DosLineReader), in order.
std::vector<std::string> SplitDosLines(std::string_view bytes,
                                       std::size_t max_length = kDosLineMax);

}  // namespace kelvane
