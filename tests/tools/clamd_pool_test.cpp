// The list of daemons in KELVANE_CLAMD_SOCKET, the order in which a scan asks them, and the
// state file by which the stand-ins of a machine pass over a daemon that lately failed.

#include "tools/clamd_pool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "tests/support/temp_drive.h"

namespace kelvane::tools {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> WhereOf(const std::vector<ClamdAddress>& daemons) {
  std::vector<std::string> where;
  for (const ClamdAddress& daemon : daemons) where.push_back(daemon.Where());
  return where;
}

TEST(ClamdListTest, EveryEntryMustNameADaemon) {
  struct Case {
    const char* setting;
    std::vector<std::string> expected;  // empty: no daemon at all
  };
  const Case cases[] = {
      {"/run/clamav/clamd.ctl", {"unix:/run/clamav/clamd.ctl"}},
      {"/a.sock,tcp:10.0.0.2:3310,/b.sock", {"unix:/a.sock", "tcp:10.0.0.2:3310", "unix:/b.sock"}},
      {"tcp:[::1]:3310,tcp:scan.example:1", {"tcp:::1:3310", "tcp:scan.example:1"}},
      {"/a.sock,", {}},
      {",/a.sock", {}},
      {"/a.sock,,/b.sock", {}},
      {"/a.sock,relative.sock", {}},
      {"/a.sock, /b.sock", {}},
      {"/a.sock,tcp:127.0.0.1:0", {}},
      {"/a.sock,tcp:127.0.0.1", {}},
      {"/a.sock,/b\n.sock", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const std::optional<std::vector<ClamdAddress>> daemons = ParseClamdList(c.setting);
    if (c.expected.empty()) {
      EXPECT_FALSE(daemons.has_value()) << c.setting;
    } else {
      ASSERT_TRUE(daemons.has_value()) << c.setting;
      EXPECT_EQ(WhereOf(*daemons), c.expected) << c.setting;
    }
  }
}

std::vector<ClamdAddress> ThreeDaemons() {
  return *ParseClamdList("/d/a.sock,/d/b.sock,tcp:127.0.0.1:3310");
}

constexpr std::int64_t kNow = 1'700'000'000;

TEST(ClamdOrderTest, ScansOfDifferentFilesStartAtEveryDaemonAndTryEachOnce) {
  const std::vector<ClamdAddress> daemons = ThreeDaemons();
  std::set<std::size_t> first;
  for (int i = 0; i < 30; ++i) {
    const std::vector<std::string> paths = {"/srv/bbs/UP/FILE" + std::to_string(i) + ".ZIP",
                                            "/srv/bbs/WORK"};
    const std::vector<std::size_t> order = DaemonOrder(daemons, paths, {}, kNow);
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(std::set<std::size_t>(order.begin(), order.end()).size(), 3u);
    // Round the list from where it starts, so that a failed daemon's load goes to its next.
    EXPECT_EQ(order[1], (order[0] + 1) % 3);
    // The same scan always starts at the same daemon.
    EXPECT_EQ(DaemonOrder(daemons, paths, {}, kNow), order);
    first.insert(order[0]);
  }
  EXPECT_EQ(first.size(), 3u) << "30 different scans all started at the same daemons";
}

TEST(ClamdOrderTest, ADaemonFailedLatelyIsAskedAfterTheOthers) {
  const std::vector<ClamdAddress> daemons = ThreeDaemons();
  const std::string b = daemons[1].Where();
  const std::string c = daemons[2].Where();
  struct Case {
    const char* label;
    std::vector<DaemonFailure> failures;
    std::set<std::size_t> last;  // the daemons asked after the others
  };
  const Case cases[] = {
      {"none failed", {}, {}},
      {"b failed just now", {{b, kNow}}, {1}},
      {"b failed 59 s ago", {{b, kNow - 59}}, {1}},
      {"b failed 60 s ago: its time is over", {{b, kNow - 60}}, {}},
      {"b failed in the future: not believed", {{b, kNow + 5}}, {}},
      {"a daemon not in the list", {{"unix:/elsewhere", kNow}}, {}},
      {"b and c failed", {{b, kNow - 1}, {c, kNow - 2}}, {1, 2}},
      {"all failed: all are still asked",
       {{daemons[0].Where(), kNow}, {b, kNow}, {c, kNow}},
       {0, 1, 2}},
  };
  for (int i = 0; i < 20; ++i) {
    const std::vector<std::string> paths = {"/UP/F" + std::to_string(i)};
    const std::vector<std::size_t> plain = DaemonOrder(daemons, paths, {}, kNow);
    for (const Case& c : cases) {
      const std::vector<std::size_t> order = DaemonOrder(daemons, paths, c.failures, kNow);
      ASSERT_EQ(order.size(), 3u) << c.label;
      // The others first, each part in the plain order.
      std::vector<std::size_t> expected;
      for (std::size_t index : plain) {
        if (c.last.count(index) == 0 || c.last.size() == 3) expected.push_back(index);
      }
      for (std::size_t index : plain) {
        if (c.last.count(index) != 0 && c.last.size() != 3) expected.push_back(index);
      }
      EXPECT_EQ(order, expected) << c.label;
    }
  }
}

TEST(ClamdStateTest, OutcomesAreRecordedAndOldOnesForgotten) {
  std::vector<DaemonFailure> failures = {{"unix:/a", kNow - 100}, {"unix:/b", kNow - 10}};
  failures = RecordOutcome(failures, "tcp:h:1", DaemonOutcome::kFailed, kNow);
  EXPECT_EQ(failures, (std::vector<DaemonFailure>{{"unix:/b", kNow - 10}, {"tcp:h:1", kNow}}));
  failures = RecordOutcome(failures, "unix:/b", DaemonOutcome::kFailed, kNow + 1);
  EXPECT_EQ(failures, (std::vector<DaemonFailure>{{"tcp:h:1", kNow}, {"unix:/b", kNow + 1}}));
  failures = RecordOutcome(failures, "tcp:h:1", DaemonOutcome::kAnswered, kNow + 2);
  EXPECT_EQ(failures, (std::vector<DaemonFailure>{{"unix:/b", kNow + 1}}));
}

TEST(ClamdStateTest, EveryTruncationAndRandomBytesAreReadWithoutHarm) {
  const std::vector<DaemonFailure> failures = {{"unix:/srv/clamd/a.sock", kNow},
                                               {"tcp:10.0.0.2:3310", kNow - 30}};
  const std::string text = DaemonStateText(failures);
  ASSERT_EQ(ParseDaemonState(text), failures);
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    const std::optional<std::vector<DaemonFailure>> read = ParseDaemonState(text.substr(0, cut));
    // Only a cut at a line's end reads as a file; it then holds the lines before the cut.
    if (read) {
      EXPECT_TRUE(cut == 0 ? false : text[cut - 1] == '\n') << cut;
      EXPECT_LT(read->size(), failures.size()) << cut;
    }
  }
  std::mt19937 random(27);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = round % 2 == 0 ? text : "";
    const std::size_t size = random() % 200;
    for (std::size_t i = 0; i < size; ++i) {
      if (round % 2 == 0) {
        bytes[random() % bytes.size()] = static_cast<char>(random());
      } else {
        bytes += static_cast<char>(random());
      }
    }
    const std::optional<std::vector<DaemonFailure>> read = ParseDaemonState(bytes);
    if (read) {
      for (const DaemonFailure& failure : *read) {
        EXPECT_GE(failure.failed_at_s, 0);
        EXPECT_EQ(failure.where.find_first_of("\t\n\r"), std::string::npos);
      }
    }
  }
  const char* corrupt[] = {
      "kelvane clamd state 2\n",
      "kelvane clamd state 1\nFAILED\t12x\tunix:/a\n",
      "kelvane clamd state 1\nFAILED\t\tunix:/a\n",
      "kelvane clamd state 1\nFAILED\t1234567890123456789\tunix:/a\n",
      "kelvane clamd state 1\nFAILED\t12\t\n",
      "kelvane clamd state 1\nFAILED\t12\tunix:/a\nGARBAGE\n",
      "kelvane clamd state 1\nFAILED 12 unix:/a\n",
  };
  for (const char* c : corrupt) EXPECT_FALSE(ParseDaemonState(c).has_value()) << c;
  // Far more lines than any list of daemons: not a file of ours, however well formed.
  std::string huge = DaemonStateText({});
  while (huge.size() <= 64 * 1024) huge += "FAILED\t1\tunix:/a\n";
  EXPECT_FALSE(ParseDaemonState(huge).has_value());
}

TEST(ClamdStateTest, TheFileIsReplacedWholeAndAnythingOddThereIsIgnored) {
  test::TempDrive drive;
  const std::string path = drive.HostPath("kelvane-clamd-state");
  const std::vector<DaemonFailure> failures = {{"unix:/a", kNow}};
  EXPECT_TRUE(ReadDaemonState(path).empty()) << "missing";
  ASSERT_TRUE(WriteDaemonState(path, failures));
  EXPECT_EQ(ReadDaemonState(path), failures);
  ASSERT_TRUE(WriteDaemonState(path, {{"unix:/b", kNow + 1}}));
  EXPECT_EQ(ReadDaemonState(path), (std::vector<DaemonFailure>{{"unix:/b", kNow + 1}}));
  // Only the state file itself is left: the new one was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(drive.Root()), fs::directory_iterator()), 1);
  // Nothing left to remember: no file left behind.
  ASSERT_TRUE(WriteDaemonState(path, {}));
  EXPECT_FALSE(fs::exists(path));

  drive.WriteFile("kelvane-clamd-state", "kelvane clamd state 1\nFAILED\t1");
  EXPECT_TRUE(ReadDaemonState(path).empty()) << "cut short";
  drive.WriteFile("kelvane-clamd-state", std::string(100 * 1024, '\n'));
  EXPECT_TRUE(ReadDaemonState(path).empty()) << "too big";
  fs::remove(path);
  // A link to a state file someone else controls is not read; and writing replaces the link,
  // never the file it points to.
  drive.WriteFile("ELSEWHERE", DaemonStateText(failures));
  fs::create_symlink(drive.HostPath("ELSEWHERE"), path);
  EXPECT_TRUE(ReadDaemonState(path).empty()) << "through a link";
  ASSERT_TRUE(WriteDaemonState(path, {{"unix:/c", kNow}}));
  EXPECT_EQ(drive.ReadFile("ELSEWHERE"), DaemonStateText(failures));
  EXPECT_EQ(ReadDaemonState(path), (std::vector<DaemonFailure>{{"unix:/c", kNow}}));
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_TRUE(ReadDaemonState(path).empty()) << "a directory";
  EXPECT_FALSE(WriteDaemonState(path, failures));
}

}  // namespace
}  // namespace kelvane::tools
