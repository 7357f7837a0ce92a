// The test that keeps names from an upload out of paths and command tails.

#include "scanner/core/upload_files.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::scanner {
namespace {

// Checks IsPlainDosName against names that must pass or fail: one to eight characters, then
// optionally a dot with one to three more. "12345678.123" sits on both limits, while
// "123456789.ZIP" and "GAME.ZIPX" are one over. Separators, colons, blanks, wildcards, quotes,
// control characters and a byte above ASCII all fail.
TEST(PlainNamesTest, OnlyPlainEightDotThreeNamesPass) {
  struct Case {
    // The name with a NUL inside is built with its length, 7, because a plain literal would end at
    // "A" and pass.
    std::string name;
    bool plain;
  } cases[] = {
      {"GAME.ZIP", true},
      {"README", true},
      {"A.B", true},
      {"12345678.123", true},
      {"$VSCAN$.~1", true},
      {"MY-GAME_.ZIP", true},
      {"game.zip", true},
      {"", false},
      {".", false},
      {"..", false},
      {".E.COM", false},
      {"..\\E.COM", false},
      {"A\\..\\..\\OTHER.ZIP", false},
      {"A/B.ZIP", false},
      {"C:X.ZIP", false},
      {"Y C:\\BBS\\GFILES X.ZIP", false},
      {"A B.ZIP", false},
      {"123456789.ZIP", false},
      {"GAME.ZIPX", false},
      {"GAME.", false},
      {"GAME.TAR.GZ", false},
      {"A*.ZIP", false},
      {"A?.ZIP", false},
      {"A\tB.ZIP", false},
      {"A\x1b.ZIP", false},
      {std::string("A\0B.ZIP", 7), false},
      {"A\xe9.ZIP", false},
      {"A\"B.ZIP", false},
      {"A>B.ZIP", false},
      {"A|B.ZIP", false},
      {"A;B.ZIP", false},
      {"A'B.ZIP", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainDosName(c.name), c.plain) << "[" << c.name << "]";
  }
}

}  // namespace
}  // namespace kelvane::scanner
