/*
 * Splits text into lines at CR, LF or CR LF and stops at the first Ctrl-Z, either one line per
 * call or all at once.
 */
#include "common/text_lines.h"

#include <algorithm>

namespace kelvane {

namespace {
constexpr char kCtrlZ = '\x1A';
}

DosLineReader::DosLineReader(std::string_view bytes, std::size_t max_length)
    : bytes_(bytes.substr(0, std::min(bytes.find(kCtrlZ), bytes.size()))),
      max_length_(max_length) {}

std::optional<std::string> DosLineReader::Next() {
  if (AtEnd()) return std::nullopt;
  const std::size_t end = std::min(bytes_.find_first_of("\r\n", pos_), bytes_.size());
  std::string line(bytes_.substr(pos_, std::min(end - pos_, max_length_)));
  // Skips to the line's end even after a cut, which drops the excess: with a maximum of 4, abcdef
  // gives abcd, then the next line follows.
  pos_ = end;
  if (pos_ < bytes_.size()) {
    // CR LF is one line end; a lone CR or LF is one as well.
    const bool cr = bytes_[pos_] == '\r';
    ++pos_;
    // LF CR, in that order, counts as two line ends.
    if (cr && pos_ < bytes_.size() && bytes_[pos_] == '\n') ++pos_;
  }
  return line;
}

std::vector<std::string> SplitDosLines(std::string_view bytes, std::size_t max_length) {
  std::vector<std::string> lines;
  DosLineReader reader(bytes, max_length);
  while (auto line = reader.Next()) lines.push_back(std::move(*line));
  return lines;
}

}  // namespace kelvane
