// The list files the transforms read (NOCNVRT.LST, NOCNVRT.FIL, ComntDir.Lst) and the name
// rule for everything the transforms build into a path or a command tail.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "scanner/core/upload_files.h"
#include "scanner/transforms/comments.h"
#include "scanner/transforms/conversion.h"
#include "tests/support/scanner/transform_harness.h"

namespace kelvane::scanner {
namespace {

TEST(PlainDosNameTest, OnlyEightDotThreeNamesOfDosCharactersPass) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"GAMES.ARJ", true},      {"A", true},           {"LONGNAME.TXT", true}, {"X_1-$~!.#@", true},
      {"games.zip", true},      {"", false},           {".ARJ", false},        {"GAMES.", false},
      {"LONGFILEN.ARJ", false}, {"GAMES.ARJX", false}, {"A.B.ARJ", false},     {"A B.ARJ", false},
      {"A;B.ARJ", false},       {"A*.ARJ", false},     {"A?.ARJ", false},      {"..\\X.ARJ", false},
      {"C:X.ARJ", false},       {"A/B.ARJ", false},    {"A\tB.ARJ", false},    {"A\x7f.ARJ", false},
      {"\x8e.ARJ", false},      {"A\"B.ARJ", false},   {"A|B.ARJ", false},     {"A>B.ARJ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainDosName(c.name), c.plain) << c.name;
  }
}

TEST(TransformListFilesTest, EveryTruncationAndRandomBytesAreReadWithoutHarm) {
  test::TransformHarness h;
  RunContext& run = h.Upload("GAMES.ZIP", "x");
  const std::string valid =
      ";comment\r\nGAMES\r\nc:\\up\\\r\n^DEMO\r\n\x1a"
      "after the end";
  std::vector<std::string> inputs;
  for (std::size_t n = 0; n <= valid.size(); ++n) inputs.push_back(valid.substr(0, n));
  std::mt19937 random(7);
  for (int i = 0; i < 50; ++i) {
    std::string bytes(static_cast<std::size_t>(random() % 600), '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    inputs.push_back(bytes);
  }
  for (const std::string& bytes : inputs) {
    h.f.drive.WriteFile("KELVANE/NOCNVRT.FIL", bytes);
    const auto lines = ReadListFile(run, "NOCNVRT.FIL");
    ASSERT_TRUE(lines.has_value());
    // The answer for the whole valid file is known; for the rest it only has to come.
    const bool exempt = ListedInNoConvertFiles(*lines, "GAMES", "GAMES.ZIP");
    const bool listed = ListsDirectory(*lines, "C:\\UP\\");
    if (bytes == valid) {
      EXPECT_TRUE(exempt);
      EXPECT_TRUE(listed);
      EXPECT_EQ(lines->size(), 4u);
    }
  }
  EXPECT_FALSE(ReadListFile(run, "NOSUCH.LST").has_value());
}

}  // namespace
}  // namespace kelvane::scanner
