// The TRASHCAN.FIL line: its bytes, the replacements, and a list file that is missing.

#include "scanner/transforms/trashcan.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scanner/transform_harness.h"

namespace kelvane::scanner {
namespace {

using test::Cc;

// The text ends in CR LF, so an appended line starts on a row of its own and the comparison can
// show that the earlier bytes stay as they were.
const std::string kExisting = "OLDFILE    Already here\r\n";

// The base is padded to 8 characters and 3 blanks follow, so the text starts at column 12: GAMES
// gets 6 blanks, LONGNAME 3 and A 10. In the text, ^ becomes byte 3 and ~ becomes the bell. The
// first expected line is split after \x03 because the hex escape would otherwise take in the 4
// behind it.
TEST(TrashCanTest, TheLineIsThePaddedBaseThreeBlanksAndTheTextAfterItsReplacements) {
  struct Case {
    std::string upload;
    std::string text;
    std::string line;
  } cases[] = {
      {"GAMES.ZIP", "^4Sorry, we have this file!~",
       "GAMES      \x03"
       "4Sorry, we have this file!\a"},
      {"LONGNAME.ARJ", "Dup", "LONGNAME   Dup"},
      {"A.LZH", "~~", "A          \a\a"},
      {"A.LZH", "^", "A          \x03"},
      {"NEWS.TXT", "", "NEWS       "},
  };
  for (const Case& c : cases) {
    test::TransformHarness h;
    h.f.tree.config.AddToTrashcan = true;
    h.f.tree.config.TrashcanText = c.text;
    h.f.drive.WriteFile("BBS/GFILES/TRASHCAN.FIL", kExisting);
    RunContext& run = h.Upload(c.upload, "x");

    AppendTrashCan(run);

    EXPECT_EQ(h.f.File("BBS/GFILES/TRASHCAN.FIL"), kExisting + c.line + "\r\n") << c.upload;
    const std::string padded = c.line.substr(0, 8);
    EXPECT_EQ(h.StageLog(), Cc(2) + "  " + padded + ".???" + Cc(9) +
                                " added to C:\\BBS\\GFILES\\TRASHCAN.FIL\r\n")
        << c.upload;
    EXPECT_EQ(h.Activity(), c.upload + " added to C:\\BBS\\GFILES\\TRASHCAN.FIL") << c.upload;
    EXPECT_EQ(h.f.ScreenText(2, 4, 28), "  Updating TrashCan.Fil  ") << c.upload;
    EXPECT_EQ(h.LabelAttr(2), test::kGreyOnBlue) << c.upload;
    EXPECT_EQ(run.StageRow, 4) << c.upload;
    EXPECT_EQ(h.f.clock.Delays().back(), 500u) << c.upload;
    EXPECT_TRUE(run.RunOk) << c.upload;
  }
}

// An entry that is already in the list does not stop a second one: each call appends its line
// again.
TEST(TrashCanTest, TheSameUploadTwiceGivesTwoIdenticalLines) {
  test::TransformHarness h;
  h.f.tree.config.AddToTrashcan = true;
  h.f.tree.config.TrashcanText = "^1Have it~";
  h.f.drive.WriteFile("BBS/GFILES/TRASHCAN.FIL", kExisting);
  RunContext& run = h.Upload("GAMES.ZIP", "x");

  AppendTrashCan(run);
  AppendTrashCan(run);

  const std::string line = std::string("GAMES      \x03") + "1Have it\a\r\n";
  EXPECT_EQ(h.f.File("BBS/GFILES/TRASHCAN.FIL"), kExisting + line + line);
}

// The failed step still uses up its screen row, so StageRow is 4 just as after a success.
TEST(TrashCanTest, AMissingListIsNeverCreatedAndTheRunGoesOn) {
  test::TransformHarness h;
  h.f.tree.config.AddToTrashcan = true;
  h.f.tree.config.TrashcanText = "Dup";
  RunContext& run = h.Upload("GAMES.ZIP", "x");

  AppendTrashCan(run);

  EXPECT_FALSE(h.f.drive.Exists("BBS/GFILES/TRASHCAN.FIL"));
  EXPECT_EQ(h.StageLog(), Cc(7) + "  Error locating C:\\BBS\\GFILES\\TRASHCAN.FIL\r\n");
  EXPECT_EQ(h.LabelAttr(2), test::kRedOnBlue);
  EXPECT_EQ(run.StageRow, 4);
  EXPECT_TRUE(run.RunOk);
}

TEST(TrashCanTest, WithTheSwitchOffTheListIsNotOpened) {
  test::TransformHarness h;
  h.f.tree.config.AddToTrashcan = false;
  h.f.drive.WriteFile("BBS/GFILES/TRASHCAN.FIL", kExisting);
  RunContext& run = h.Upload("GAMES.ZIP", "x");
  // The row is read before the call because the check is that it does not change, whatever it
  // holds.
  const std::string label_row = h.f.ScreenText(2);

  AppendTrashCan(run);

  EXPECT_EQ(h.f.File("BBS/GFILES/TRASHCAN.FIL"), kExisting);
  EXPECT_EQ(h.f.ScreenText(2), label_row);
  EXPECT_EQ(h.StageLog(), "");
}

}  // namespace
}  // namespace kelvane::scanner
