#include <gtest/gtest.h>

#include <string_view>

#include "platform/dos/find.h"

namespace kelvane::dos {
namespace {

struct WildcardCase {
  std::string_view pattern;
  std::string_view name;
  bool matches;
};

TEST(MatchesDosPattern, EightDotThreeRules) {
  const WildcardCase cases[] = {
      // Whole names, case-insensitive.
      {"FILE.ZIP", "FILE.ZIP", true},
      {"file.zip", "FILE.ZIP", true},
      {"FILE.ZIP", "FILE.ZI", false},
      {"FILE.ZIP", "FILEX.ZIP", false},
      // "*" and "*.*".
      {"*.*", "README", true},
      {"*.*", "A.B", true},
      {"*", "README", true},
      {"*", "README.TXT", false},
      {"*.ZIP", "X.ZIP", true},
      {"*.ZIP", "X.ZIPX", false},
      {"FILE.*", "FILE", true},
      {"FILE.*", "FILE.EXE", true},
      {"*.", "README", true},
      {"*.", "README.TXT", false},
      // "*" ends its part: what follows it in the same part is ignored, as in DOS.
      {"A*B.TXT", "AXYZ.TXT", true},
      {"A*.T*", "ABC.TXT", true},
      // "?" matches one character, or none at the end of its part.
      {"FILE?.ZIP", "FILE1.ZIP", true},
      {"FILE?.ZIP", "FILE.ZIP", true},
      {"FILE?.ZIP", "FILE12.ZIP", false},
      {"F?LE.ZIP", "FILE.ZIP", true},
      {"F?LE.ZIP", "FLE.ZIP", false},
      {"????????.???", "ABCDEFGH.TXT", true},
      {"????????.???", "A.B", true},
      {"????????.???", "ABC", true},
      {"???.???", "ABCD.TXT", false},
      {"X.??", "X.ZIP", false},
      // Name and extension are split at the last dot.
      {"A.B.*", "A.B.C", true},
      {"*.C", "A.B.C", true},
      {"A.*", "A.B.C", false},
      // Bytes beyond ASCII compare exactly.
      {"\x81.TXT", "\x81.TXT", true},
      {"\x81.TXT", "\x9a.TXT", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesDosPattern(c.pattern, c.name), c.matches)
        << "pattern \"" << c.pattern << "\" against \"" << c.name << "\"";
  }
}

}  // namespace
}  // namespace kelvane::dos
