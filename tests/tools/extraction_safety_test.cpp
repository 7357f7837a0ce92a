// An upload is hostile: whatever its archive holds, nothing but regular files reaches the
// target, nothing lands outside it, and an extraction that grows too big fails. (A tool that
// runs too long: tool_failures_test.cpp.)

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>

#include "tests/tools/stand_in_harness.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

class ExtractionSafetyTest : public StandInTest {
 protected:
  ExtractionSafetyTest() { drive_.MakeDir("WORK"); }
};

TEST_F(ExtractionSafetyTest, HostileEntriesLeaveNothingOutsideTheTarget) {
  // An absolute name pointing into this test's own tree, so that a failure litters only it.
  const std::string absolute = drive_.Root('C') + "/ABSOLUTE.TXT";
  const ZipMember good{"GOOD.TXT", "plain member\r\n"};
  // unzip only warns about an absolute path, and a warning says nothing about the archive; a
  // link would reach outside the staging directory: both give no verdict.
  enum class Ends { kExtracted, kNoVerdict };
  struct Case {
    const char* label;
    std::vector<ZipMember> members;
    Ends ends;
  };
  const Case cases[] = {
      {"zip-slip",
       {good,
        {"../../ESCAPE1.TXT", "zip-slip"},
        {"../../../../../../../../tmp/ESCAPE2.TXT", "zip-slip to /tmp"}},
       Ends::kExtracted},
      {"links and directories",
       {good,
        {"SUB/DEEP/INNER.TXT", "a member in a directory"},
        {"LINK", "/etc/passwd", /*symlink=*/true},
        {"UPLINK", "../../UP", /*symlink=*/true}},
       Ends::kNoVerdict},
      {"absolute path", {good, {absolute, "absolute path"}}, Ends::kNoVerdict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    drive_.WriteFile("UP/HOSTILE.ZIP", MakeStoredZip(c.members));
    const std::vector<std::string> before = AllEntries();
    const int status = RunStandIn("PKUNZIP.EXE", " -O C:\\UP\\HOSTILE.ZIP C:\\WORK");
    if (c.ends == Ends::kExtracted) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(drive_.ReadFile("WORK/GOOD.TXT"), good.data);
    } else {
      EXPECT_EQ(status >> 8, 2) << "status " << status;
      EXPECT_TRUE(Entries(Host("WORK")).empty());
    }
    // Only regular files arrived, flattened; no link among them.
    for (const std::string& name : Entries(Host("WORK"))) {
      EXPECT_EQ(fs::symlink_status(Host("WORK/" + name)).type(), fs::file_type::regular) << name;
      EXPECT_NE(name, "LINK");
      EXPECT_NE(name, "UPLINK");
    }
    EXPECT_FALSE(fs::exists("/tmp/ESCAPE2.TXT"));
    // Outside WORK the tree is exactly as before (the staging directory in D: is gone again).
    std::vector<std::string> outside;
    for (const std::string& entry : AllEntries()) {
      if (entry.rfind("C/WORK/", 0) != 0) outside.push_back(entry);
    }
    EXPECT_EQ(outside, before);
    fs::remove_all(Host("WORK"));
    drive_.MakeDir("WORK");
  }
  // Members in directories arrive flattened.
  drive_.WriteFile("UP/HOSTILE.ZIP",
                   MakeStoredZip({good, {"SUB/DEEP/INNER.TXT", "a member in a directory"}}));
  EXPECT_EQ(RunStandIn("PKUNZIP.EXE", " -O C:\\UP\\HOSTILE.ZIP C:\\WORK"), 0);
  EXPECT_EQ(Entries(Host("WORK")), (std::vector<std::string>{"GOOD.TXT", "INNER.TXT"}));
}

// A stored ARC member (method 2) with the name exactly as given.
std::string ArcMember(const std::string& name, const std::string& data) {
  std::uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  std::string header = "\x1A\x02";
  std::string field = name;
  field.resize(13, '\0');
  header += field;
  auto le = [&header](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) header.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  le(static_cast<std::uint32_t>(data.size()), 4);
  le(0x21, 2);  // date
  le(0, 2);     // time
  le(crc, 2);
  le(static_cast<std::uint32_t>(data.size()), 4);
  return header + data;
}

TEST_F(ExtractionSafetyTest, ArcMemberNamesWithPathsStayInTheTarget) {
  drive_.WriteFile("UP/HOSTILE.ARC",
                   ArcMember("GOOD.TXT", "good") + ArcMember("../EVIL.TXT", "evil") +
                       ArcMember("/tmp/EV2.TXT", "ev2") + std::string("\x1A\0", 2));
  const std::vector<std::string> before = AllEntries();
  EXPECT_EQ(RunStandIn("PKXARC.COM", " -r C:\\UP\\HOSTILE.ARC C:\\WORK"), 0);
  EXPECT_EQ(drive_.ReadFile("WORK/GOOD.TXT"), "good");
  EXPECT_FALSE(fs::exists("/tmp/EV2.TXT"));
  std::vector<std::string> outside;
  for (const std::string& entry : AllEntries()) {
    if (entry.rfind("C/WORK/", 0) != 0) outside.push_back(entry);
  }
  EXPECT_EQ(outside, before);
}

TEST_F(ExtractionSafetyTest, ExtractionPastTheLimitStopsAndFails) {
  drive_.MakeDir("SRC");
  // One member far past the limit, and several members each under it but together past it.
  drive_.WriteFile("SRC/ZEROS.BIN", std::string(8 << 20, '\0'));
  for (const char* name : {"P1.BIN", "P2.BIN", "P3.BIN", "P4.BIN"}) {
    drive_.WriteFile(std::string("SRC/PARTS/") + name, std::string(700 << 10, 'x'));
  }
  ASSERT_EQ(RunHost("zip", "-q -j " + Host("UP/ONE.ZIP") + " " + Host("SRC/ZEROS.BIN"), Host("")),
            0);
  ASSERT_EQ(RunHost("zip", "-q -j -r " + Host("UP/MANY.ZIP") + " " + Host("SRC/PARTS"), Host("")),
            0);
  ASSERT_EQ(RunHost("arj", "a -e -y " + Host("UP/ONE.ARJ") + " " + Host("SRC/ZEROS.BIN"), Host("")),
            0);
  const std::vector<std::pair<std::string, std::string>> one_mib = {
      {"KELVANE_EXTRACT_LIMIT", "1M"}};
  struct Case {
    const char* program;
    const char* tail;
  };
  for (const Case& c : {Case{"PKUNZIP.EXE", " -O C:\\UP\\ONE.ZIP C:\\WORK"},
                        Case{"PKUNZIP.EXE", " -O C:\\UP\\MANY.ZIP C:\\WORK"},
                        Case{"ARJ.EXE", " e -y C:\\UP\\ONE.ARJ C:\\WORK\\"}}) {
    SCOPED_TRACE(c.tail);
    EXPECT_NE(RunStandIn(c.program, c.tail, one_mib), 0);
    EXPECT_TRUE(Entries(Host("WORK")).empty());
    EXPECT_TRUE(Entries(drive_.Root('D')).empty());
  }
  // Under a higher limit the same archives unpack.
  EXPECT_EQ(RunStandIn("PKUNZIP.EXE", " -O C:\\UP\\MANY.ZIP C:\\WORK",
                       {{"KELVANE_EXTRACT_LIMIT", "16M"}}),
            0);
  EXPECT_EQ(Entries(Host("WORK")).size(), 4u);
}

// A tool that goes on unpacking must be stopped while it runs, by the size watch, not by the
// time limit: only the watch gives the plain failure (exit 1) of an extraction too big; a tool
// killed at its time limit gives no verdict at all.
TEST_F(ExtractionSafetyTest, AGrowingExtractionIsStoppedByTheSizeWatchWhileItRuns) {
  drive_.MakeDir("TOOLS");
  drive_.WriteFile("UP/GROWS.ZIP", "PK\3\4 stands for an archive this unzip never reads");
  // Called as `unzip -qq -P "" ARCHIVE -d STAGING`: writes 2 MiB in files under the limit each,
  // then stays as a tool that is still at work.
  drive_.WriteFile("TOOLS/unzip",
                   "#!/bin/sh\ni=0\nwhile [ $i -lt 32 ]; do\n"
                   "  /usr/bin/head -c 65536 /dev/zero > \"$6/PART$i.BIN\"; i=$((i+1))\ndone\n"
                   "exec /bin/sleep 60\n");
  fs::permissions(Host("TOOLS/unzip"), fs::perms::owner_exec, fs::perm_options::add);
  const int status = RunStandIn(
      "PKUNZIP.EXE", " -O C:\\UP\\GROWS.ZIP C:\\WORK",
      {{"PATH", Host("TOOLS")}, {"KELVANE_EXTRACT_LIMIT", "1M"}, {"KELVANE_TOOL_TIMEOUT", "30"}});
  EXPECT_EQ(status, 0x0001) << "kind 2 here means the watch never stopped it";
  EXPECT_TRUE(Entries(Host("WORK")).empty());
  EXPECT_TRUE(Entries(drive_.Root('D')).empty()) << "the staging directory is removed";
}

// Lowers this process's soft limit of open files (which a child inherits) for one scope.
class FewOpenFiles {
 public:
  explicit FewOpenFiles(rlim_t most) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lower = saved_;
    lower.rlim_cur = most;
    setrlimit(RLIMIT_NOFILE, &lower);
  }
  ~FewOpenFiles() { setrlimit(RLIMIT_NOFILE, &saved_); }
  FewOpenFiles(const FewOpenFiles&) = delete;
  FewOpenFiles& operator=(const FewOpenFiles&) = delete;

 private:
  rlimit saved_{};
};

// A member nested deeper than the stand-in may hold directories open must still reach the
// target: one left behind in staging is one that no scan sees, under an extraction reported
// as done.
TEST_F(ExtractionSafetyTest, AMemberNestedDeeperThanTheOpenFileLimitStillArrives) {
  std::string deep;
  for (int level = 0; level < 300; ++level) deep += "D/";
  drive_.WriteFile("UP/DEEP.ZIP", MakeStoredZip({{"TOP.TXT", "top"}, {deep + "EVIL.COM", "evil"}}));
  int status = -1;
  {
    FewOpenFiles few(64);
    status = RunStandIn("PKUNZIP.EXE", " -O C:\\UP\\DEEP.ZIP C:\\WORK");
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Entries(Host("WORK")), (std::vector<std::string>{"EVIL.COM", "TOP.TXT"}));
  EXPECT_EQ(drive_.ReadFile("WORK/EVIL.COM"), "evil");
  EXPECT_TRUE(Entries(drive_.Root('D')).empty()) << "the staging directory is removed";
}

}  // namespace
}  // namespace kelvane::test
