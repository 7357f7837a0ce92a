/*
 * Checks how DOS paths are matched to host directory entries, on temporary drives filled with
 * plain files, hard links and symbolic links. SameEntry follows links and ignores spelling, so two
 * paths agree when they end at one existing file or directory. LinkCount does not follow a final
 * symbolic link and counts the names of the entry it is given. Each test builds its tree first,
 * then runs a table of cases against it.
 */
#include "platform/dos/file_identity.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_drive.h"

namespace kelvane::dos {
namespace {

namespace fs = std::filesystem;

TEST(SameEntry, OneFileUnderEverySpellingAndLinkIsOneFile) {
  test::TempDrive drive("D");
  drive.WriteFile("UP/GAME.ZIP", "game");
  // Same bytes as GAME.ZIP, so comparing contents would wrongly call the two one file.
  drive.WriteFile("UP/OTHER.ZIP", "game");
  fs::create_hard_link(drive.HostPath("UP/GAME.ZIP"), drive.HostPath("UP/HARD.ZIP"));
  fs::create_symlink(drive.HostPath("UP/GAME.ZIP"), drive.HostPath("UP/SOFT.ZIP"));
  fs::create_directory_symlink(drive.HostPath("UP"), drive.HostPath("ALIAS", 'D'));
  // A missing entry is the same as nothing, not even itself under an identical spelling.
  struct Case {
    const char* first;
    const char* second;
    bool same;
  } cases[] = {
      {"C:\\UP\\GAME.ZIP", "C:\\UP\\GAME.ZIP", true},
      {"C:\\UP\\GAME.ZIP", "c:\\up\\..\\UP\\game.zip", true},
      {"C:\\UP\\GAME.ZIP", "C:\\UP\\HARD.ZIP", true},
      {"C:\\UP\\GAME.ZIP", "C:\\UP\\SOFT.ZIP", true},
      {"C:\\UP\\GAME.ZIP", "D:\\ALIAS\\GAME.ZIP", true},
      {"C:\\UP", "D:\\ALIAS", true},
      {"C:\\UP\\GAME.ZIP", "C:\\UP\\OTHER.ZIP", false},
      {"C:\\UP\\GAME.ZIP", "C:\\UP\\MISSING.ZIP", false},
      {"C:\\UP\\MISSING.ZIP", "C:\\UP\\MISSING.ZIP", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameEntry(drive.Dos(), c.first, c.second), c.same) << c.first << " / " << c.second;
  }
}

TEST(LinkCount, CountsTheHostNamesOfTheEntryItselfNeverALinksTarget) {
  test::TempDrive drive;
  drive.WriteFile("UP/ONE.ZIP", "one");
  drive.WriteFile("UP/GAME.ZIP", "game");
  fs::create_hard_link(drive.HostPath("UP/GAME.ZIP"), drive.HostPath("UP/HARD.ZIP"));
  fs::create_hard_link(drive.HostPath("UP/GAME.ZIP"), drive.HostPath("ELSEWHERE.ZIP"));
  fs::create_symlink(drive.HostPath("UP/GAME.ZIP"), drive.HostPath("UP/SOFT.ZIP"));
  struct Case {
    const char* path;
    // GAME.ZIP has three names, counting ELSEWHERE.ZIP in another directory; SOFT.ZIP gives 1,
    // where following it would give 3.
    std::optional<std::uint64_t> links;
  } cases[] = {
      {"C:\\UP\\ONE.ZIP", 1},
      {"c:\\up\\one.zip", 1},
      {"C:\\UP\\GAME.ZIP", 3},
      {"C:\\UP\\HARD.ZIP", 3},
      {"C:\\UP\\SOFT.ZIP", 1},
      {"C:\\UP\\MISSING.ZIP", std::nullopt},
      {"C:\\NOPE\\X.ZIP", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinkCount(drive.Dos(), c.path), c.links) << c.path;
  }
}

}  // namespace
}  // namespace kelvane::dos
