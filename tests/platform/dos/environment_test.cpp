#include "platform/dos/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvane::dos {
namespace {

TEST(EnvironmentTest, GetTriesTheExactNameThenTheUpperCasedOne) {
  Environment env;
  env.Set("Path", "mixed");
  env.Set("PATH", "upper");
  env.Set("comspec", "lower");
  struct Case {
    const char* name;
    std::optional<std::string> value;
  };
  // "path" misses, is upper-cased and finds PATH. "COMSPEC" and "Comspec" find nothing, because
  // the stored "comspec" is reached only by its exact spelling.
  const Case cases[] = {
      {"Path", "mixed"},    {"PATH", "upper"},         {"path", "upper"},
      {"comspec", "lower"}, {"COMSPEC", std::nullopt}, {"Comspec", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(env.Get(c.name), c.value) << c.name;
}

TEST(EnvironmentTest, SetReplacesInPlaceUnsetRemovesAndBadNamesAreRefused) {
  Environment env;
  EXPECT_TRUE(env.Set("A", "1"));
  EXPECT_TRUE(env.Set("B", "2"));
  EXPECT_TRUE(env.Set("A", "3=three"));
  EXPECT_TRUE(env.Set("C", ""));
  EXPECT_FALSE(env.Set("", "x"));
  EXPECT_FALSE(env.Set("D=E", "x"));
  // The explicit length keeps the NUL inside the view; a plain literal would end at it and be
  // accepted as "F".
  EXPECT_FALSE(env.Set(std::string_view{"F\0G", 3}, "x"));
  EXPECT_FALSE(env.Set("H", std::string_view{"i\0j", 3}));
  // A keeps its first place after being replaced, C exists with an empty value, and the refused
  // names left nothing behind.
  EXPECT_EQ(env.Envp(), (std::vector<std::string>{"A=3=three", "B=2", "C="}));

  env.Unset("B");
  // Removing an unknown name has no effect.
  env.Unset("missing");
  EXPECT_EQ(env.Envp(), (std::vector<std::string>{"A=3=three", "C="}));
  EXPECT_EQ(env.Get("B"), std::nullopt);
  EXPECT_EQ(env.Get("C"), "");
}

TEST(EnvironmentTest, FromProcessIsASnapshot) {
  ASSERT_EQ(setenv("KELVANE_ENV_TEST", "a b=c", 1), 0);
  Environment env = Environment::FromProcess();
  EXPECT_EQ(env.Get("KELVANE_ENV_TEST"), "a b=c");

  env.Set("KELVANE_ENV_TEST", "changed");
  EXPECT_STREQ(getenv("KELVANE_ENV_TEST"), "a b=c");
  unsetenv("KELVANE_ENV_TEST");
  EXPECT_EQ(env.Get("KELVANE_ENV_TEST"), "changed");
}

// Stands in for the drive map: /srv/c is drive C:, nothing else is mapped.
std::optional<std::string> FakeDosForm(std::string_view host_dir) {
  constexpr std::string_view kRoot = "/srv/c";
  if (host_dir.substr(0, kRoot.size()) != kRoot) return std::nullopt;
  std::string dos = "C:" + std::string{host_dir.substr(kRoot.size())};
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  // A bare "C:" would mean the current directory of the drive, not its root.
  if (dos == "C:") dos = "C:\\";
  return dos;
}

TEST(DosPathTest, KelvanePathWinsElseHostPathIsConverted) {
  struct Case {
    const char* name;
    std::optional<std::string> kelvane_path;
    std::optional<std::string> host_path;
    std::string dos_path;
  };
  // KELVANE_PATH wins even when empty, so being set is what counts. A directory holding ';' is
  // dropped because it would read as two entries in a DOS path.
  const Case cases[] = {
      {"KELVANE_PATH wins", "C:\\DOSBIN;D:\\UTIL", "/srv/c/bin", "C:\\DOSBIN;D:\\UTIL"},
      {"KELVANE_PATH set but empty", "", "/srv/c/bin", ""},
      {"host PATH converted", std::nullopt, "/srv/c/dosbin:/srv/c", "C:\\dosbin;C:\\"},
      {"unconvertible, empty and relative entries dropped", std::nullopt,
       "/usr/bin::/srv/c/a:bin:/srv/c/b:/opt", "C:\\a;C:\\b"},
      {"a DOS form holding ';' dropped", std::nullopt, "/srv/c/x;y:/srv/c/z", "C:\\z"},
      {"nothing convertible", std::nullopt, "/usr/bin:/bin", ""},
      {"neither set", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    Environment env;
    if (c.kelvane_path) env.Set("KELVANE_PATH", *c.kelvane_path);
    if (c.host_path) env.Set("PATH", *c.host_path);
    EXPECT_EQ(DosPath(env, FakeDosForm), c.dos_path) << c.name;
  }
}

}  // namespace
}  // namespace kelvane::dos
