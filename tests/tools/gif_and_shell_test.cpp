// GIFLITE.EXE, 2JPG.EXE and COMMAND.COM, started as the scanner starts them.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tools/stand_in_harness.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

class GifTest : public StandInTest {
 protected:
  // The GIF utilities run in the upload directory with the bare file name.
  GifTest() { drive_.Dos().ChangeDirectory("C:\\UP"); }
};

TEST_F(GifTest, GifliteRewritesSmallerOnlyAndLeavesOtherFilesAlone) {
  const std::string bloated = MakeBloatedGif(40, 30);
  drive_.WriteFile("UP/PIC.GIF", bloated);
  EXPECT_EQ(RunStandIn("GIFLITE.EXE", " -q -o PIC.GIF"), 0);
  const std::string smaller = drive_.ReadFile("UP/PIC.GIF");
  EXPECT_LT(smaller.size(), bloated.size());
  EXPECT_EQ(smaller.substr(0, 4), "GIF8");
  // Already as small as gifsicle makes it: success, and the file is not touched.
  EXPECT_EQ(RunStandIn("GIFLITE.EXE", " /o /t -9 -b PIC.GIF"), 0);
  EXPECT_EQ(drive_.ReadFile("UP/PIC.GIF"), smaller);

  // Not a GIF, a GIF cut short, a missing file: failure, file unchanged.
  const std::string not_gif = "PK\x03\x04 this is no picture";
  const std::string cut = bloated.substr(0, bloated.size() / 2);
  drive_.WriteFile("UP/FAKE.GIF", not_gif);
  drive_.WriteFile("UP/CUT.GIF", cut);
  EXPECT_NE(RunStandIn("GIFLITE.EXE", " -o FAKE.GIF"), 0);
  EXPECT_NE(RunStandIn("GIFLITE.EXE", " -o CUT.GIF"), 0);
  EXPECT_NE(RunStandIn("GIFLITE.EXE", " -o NONE.GIF"), 0);
  EXPECT_EQ(drive_.ReadFile("UP/FAKE.GIF"), not_gif);
  EXPECT_EQ(drive_.ReadFile("UP/CUT.GIF"), cut);
  // No temporary file is left beside the uploads.
  EXPECT_EQ(Entries(Host("UP")), (std::vector<std::string>{"CUT.GIF", "FAKE.GIF", "PIC.GIF"}));
}

TEST_F(GifTest, TwoJpgWritesTheJpegBesideTheGifOrNothing) {
  drive_.WriteFile("UP/PIC.GIF", MakeBloatedGif(32, 32));
  EXPECT_EQ(RunStandIn("2JPG.EXE", " PIC.GIF"), 0);
  const std::string jpeg = drive_.ReadFile("UP/PIC.JPG");
  ASSERT_GE(jpeg.size(), 4u);
  EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_TRUE(drive_.Exists("UP/PIC.GIF"));

  drive_.WriteFile("UP/FAKE.GIF", "not a picture");
  EXPECT_NE(RunStandIn("2JPG.EXE", " FAKE.GIF"), 0);
  EXPECT_EQ(Entries(Host("UP")), (std::vector<std::string>{"FAKE.GIF", "PIC.GIF", "PIC.JPG"}));
}

TEST_F(StandInTest, CommandComRunsOneCommandOrTheShell) {
  struct Case {
    const char* tail;
    const char* shell;
    int expected;
  };
  const Case cases[] = {
      {" /C true", "/bin/sh", 0},      {" /C exit 3", "/bin/sh", 3},
      {" /c test -d /", "/bin/sh", 0}, {"", "/bin/true", 0},  // no argument: $SHELL, interactively
      {"", "/bin/false", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunStandIn("COMMAND.COM", c.tail, {{"SHELL", c.shell}}), c.expected)
        << "[" << c.tail << "] with SHELL=" << c.shell;
  }
  // The command runs in the current directory, with its words as typed.
  drive_.Dos().ChangeDirectory("C:\\UP");
  EXPECT_EQ(RunStandIn("COMMAND.COM", " /C echo one  two > OUT.TXT"), 0);
  EXPECT_EQ(drive_.ReadFile("UP/OUT.TXT"), "one two\n");
}

}  // namespace
}  // namespace kelvane::test
