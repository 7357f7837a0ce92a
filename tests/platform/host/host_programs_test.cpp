// Host programs looked up on a host PATH: only executable regular files in absolute entries.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/host/host_programs.h"
#include "tests/support/temp_drive.h"

namespace kelvane::host {
namespace {

namespace fs = std::filesystem;

TEST(FindHostProgramTest, TakesTheFirstExecutableFileOfAnAbsoluteEntry) {
  test::TempDrive drive;
  drive.WriteFile("PLAIN/tool", "not executable");
  drive.WriteFile("EXEC/tool", "#!/bin/sh\n");
  fs::permissions(drive.HostPath("EXEC/tool"), fs::perms::owner_all);
  drive.WriteFile("LATER/tool", "#!/bin/sh\n");
  fs::permissions(drive.HostPath("LATER/tool"), fs::perms::owner_all);
  drive.MakeDir("DIR/tool");
  const std::string plain = drive.HostPath("PLAIN");
  const std::string exec = drive.HostPath("EXEC");
  const std::string later = drive.HostPath("LATER");
  const std::string dir = drive.HostPath("DIR");
  struct Case {
    std::string path;
    std::optional<std::string> found;
  } cases[] = {
      {plain + ":" + dir + ":" + exec + ":" + later, exec + "/tool"},
      {exec + "/:" + later, exec + "/tool"},
      {plain + ":" + dir, std::nullopt},
      // A relative entry would be read from the current directory: never used.
      {"EXEC:.:" + later, later + "/tool"},
  };
  const fs::path saved = fs::current_path();
  fs::current_path(drive.Root());
  for (const Case& c : cases) {
    EXPECT_EQ(FindHostProgram("tool", c.path), c.found) << c.path;
  }
  fs::current_path(saved);
  // No PATH, or an empty one: the system's directories.
  ASSERT_TRUE(FindHostProgram("sh", kSystemProgramPath).has_value());
  EXPECT_EQ(FindHostProgram("sh", std::nullopt), FindHostProgram("sh", kSystemProgramPath));
  EXPECT_EQ(FindHostProgram("sh", ""), FindHostProgram("sh", kSystemProgramPath));
  EXPECT_EQ(FindHostProgram(exec + "/tool", exec), std::nullopt) << "a path is not a name";
}

}  // namespace
}  // namespace kelvane::host
