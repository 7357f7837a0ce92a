/*
 * Checks the table that ties drive letters to host directories: parsing it from a spec, turning
 * host paths into DOS paths, and reading the spec from the environment. A spec is accepted as a
 * whole or not at all, and the most specific root wins when roots are nested.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/dos/drive_map.h"

namespace kelvane::dos {
namespace {

TEST(DriveMap, ParsesDrivesAndRejectsMalformedSpecs) {
  // Empty entries are skipped, letters are case-insensitive and "/srv/./d" is normalized to
  // "/srv/d".
  const auto map = DriveMap::Parse("C=/srv/bbs/c/;d=/srv/./d;;");
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->HostRootOf('C'), "/srv/bbs/c");
  EXPECT_EQ(map->HostRootOf('d'), "/srv/d");
  EXPECT_TRUE(map->IsMapped('D'));
  EXPECT_FALSE(map->IsMapped('E'));
  EXPECT_EQ(map->HostRootOf('E'), std::nullopt);
  EXPECT_EQ(map->FirstDrive(), 'C');
  EXPECT_EQ(DriveMap::Parse("C=/")->HostRootOf('C'), "/");

  // "C=/a;c=/b" fails because both entries name the same drive.
  for (const std::string_view bad :
       {"", ";", "C", "C=", "C=relative", "1=/x", "C:/x", "C=/a;c=/b", "CC=/x"}) {
    EXPECT_FALSE(DriveMap::Parse(bad).has_value()) << "spec \"" << bad << "\"";
  }
}

TEST(DriveMap, DosFormOfUsesTheLongestRoot) {
  const auto map = DriveMap::Parse("C=/srv/bbs;D=/srv/bbs/files;E=/");
  ASSERT_TRUE(map.has_value());
  struct Case {
    std::string_view host;
    std::optional<std::string> dos;
  };
  const Case cases[] = {
      {"/srv/bbs", "C:\\"},
      {"/srv/bbs/", "C:\\"},
      {"/srv/bbs/Upload/new", "C:\\UPLOAD\\NEW"},
      {"/srv/bbs/files", "D:\\"},
      {"/srv/bbs/files/x/../y", "D:\\Y"},
      {"/srv/bbsx", "E:\\SRV\\BBSX"},  // a root matches whole components only
      {"/etc", "E:\\ETC"},
      {"relative/path", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map->DosFormOf(c.host), c.dos) << "host path " << c.host;
  }
  // With no drive mapped to /, a path outside the roots has no DOS form.
  EXPECT_EQ(DriveMap::Parse("C=/srv/bbs")->DosFormOf("/etc/passwd"), std::nullopt);
  EXPECT_EQ(DriveMap().DosFormOf("/"), std::nullopt);
}

TEST(DriveMap, FromEnvironmentDefaultsToRootAndRefusesAMalformedValue) {
  const char* saved = getenv("KELVANE_DRIVES");
  // The text is copied because changing the variable may invalidate the pointer from getenv.
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  unsetenv("KELVANE_DRIVES");
  EXPECT_EQ(DriveMap::FromEnvironment().HostRootOf('C'), "/");
  setenv("KELVANE_DRIVES", "C=not-absolute", 1);
  // A malformed value gives no drives at all; falling back to / would expose the whole host.
  EXPECT_TRUE(DriveMap::FromEnvironment().Empty());
  setenv("KELVANE_DRIVES", "D=/", 1);
  const DriveMap map = DriveMap::FromEnvironment();
  // A valid value replaces the default C: instead of adding to it.
  EXPECT_FALSE(map.IsMapped('C'));
  EXPECT_EQ(map.HostRootOf('D'), "/");
  if (old) {
    setenv("KELVANE_DRIVES", old->c_str(), 1);
  } else {
    unsetenv("KELVANE_DRIVES");
  }
}

}  // namespace
}  // namespace kelvane::dos
