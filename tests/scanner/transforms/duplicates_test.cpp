// What the caller of a refused duplicate sees of TrashcanText: the beep kept, TAG's colour codes
// made the caller's ANSI colours, or nothing for a caller without ANSI.

#include "scanner/transforms/duplicates.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scanner/transform_harness.h"

namespace kelvane::scanner {
namespace {

TEST(DuplicatesTest, TheCallerSeesTheTrashCanTextWithItsBeepAndColours) {
  struct Case {
    std::string text;
    bool ansi;
    std::string shown;
  } cases[] = {
      {"~^3Sorry but file already exists here^9!", false, "\aSorry but file already exists here!"},
      {"~^3Sorry but file already exists here^9!", true,
       "\a\x1b[35mSorry but file already exists here\x1b[36m!"},
      // As AppendTrashCan leaves the text in memory: the same on the line.
      {"\a\x03"
       "3Sorry\x03"
       "9!",
       true, "\a\x1b[35mSorry\x1b[36m!"},
      {"^0a^1b^2c^4d^5e^6f^7g^8h", true,
       "\x1b[37ma\x1b[36mb\x1b[33mc\x1b[37md\x1b[32me\x1b[31mf\x1b[34mg\x1b[34mh"},
      // A code without its digit shows nothing, and takes nothing else along.
      {"^Sorry^", true, "Sorry"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    test::TransformHarness h;
    h.f.tree.config.TrashcanText = c.text;
    RunContext& run = h.Upload("GAMES.ZIP", "x");
    if (c.ansi) {
      for (int i = 0; i < 8; ++i) run.AnsiSeq[i] = "\x1b[3" + std::to_string(i) + "m";
    }
    EXPECT_EQ(CallerTrashCanText(run), c.shown) << c.text << (c.ansi ? " (ANSI)" : "");
  }
}

}  // namespace
}  // namespace kelvane::scanner
