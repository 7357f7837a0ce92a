#pragma once
// Counted strings: the text form of every record field and of the programs' own texts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelvane {

/// A Pascal counted string of at most N characters (CP437 bytes, not UTF-8). Assigning a
/// longer text cuts it to N; a stored length byte above N is read as N.
template <std::size_t N>
class Str {
  static_assert(N >= 1 && N <= 255, "a counted string holds 1 to 255 characters");

 public:
  /// Bytes the field occupies in a record: the length byte and N character bytes.
  static constexpr std::size_t kFieldWidth = N + 1;
  static constexpr std::size_t kCapacity = N;

  Str() = default;
  Str(std::string_view text) { Assign(text); }            // NOLINT: counted strings take any text
  Str(const char* text) : Str(std::string_view(text)) {}  // NOLINT
  Str(const std::string& text) : Str(std::string_view(text)) {}  // NOLINT

  /// Replaces the contents with text, cut to N characters.
  void Assign(std::string_view text) { text_.assign(text.substr(0, std::min(text.size(), N))); }
  Str& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  Str& operator=(const char* text) { return *this = std::string_view(text); }
  Str& operator=(const std::string& text) { return *this = std::string_view(text); }

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  operator std::string_view() const { return text_; }  // NOLINT
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  char operator[](std::size_t i) const { return text_[i]; }

  /// Decodes the field from its N+1 record bytes (fewer bytes read as a shorter field).
  static Str Decode(std::span<const std::uint8_t> field) {
    Str s;
    if (field.empty()) return s;
    std::size_t length = std::min<std::size_t>(field[0], N);
    length = std::min(length, field.size() - 1);
    s.text_.assign(reinterpret_cast<const char*>(field.data() + 1), length);
    return s;
  }

  /// Writes the length byte and the characters into the N+1 field bytes; the bytes after
  /// the text are left as they were, so an unchanged record goes back byte for byte.
  void Encode(std::span<std::uint8_t> field) const {
    if (field.empty()) return;
    field[0] = static_cast<std::uint8_t>(text_.size());
    std::copy_n(text_.begin(), std::min(text_.size(), field.size() - 1), field.begin() + 1);
  }

  friend bool operator==(const Str& a, const Str& b) { return a.text_ == b.text_; }
  friend bool operator==(const Str& a, std::string_view b) { return a.text_ == b; }
  // Exact overloads, so that comparing with a literal or a std::string is not ambiguous.
  friend bool operator==(const Str& a, const char* b) { return a.text_ == b; }
  friend bool operator==(const Str& a, const std::string& b) { return a.text_ == b; }

 private:
  std::string text_;
};

}  // namespace kelvane
