// The files start-up reads come from outside: every truncation of a valid file and random
// bytes must end in a clear answer (a run, or an exit code with an error entry), never a crash.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scanner/core/dir_listing.h"
#include "scanner/core/process_end.h"
#include "scanner/driver/run_driver.h"
#include "tests/support/records_fixture.h"
#include "tests/support/scanner/scanner_fixture.h"

namespace kelvane::scanner {
namespace {

const std::vector<std::string> kParams = {"0", "0", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"};

// Runs start-up (and the DIR listing read) with `relative` replaced by `bytes`; returns the
// exit code of an early end, or -1 when start-up went through.
int StartWith(const std::string& relative, const std::string& bytes) {
  test::ScannerFixture f;
  f.tree.dir_entries = {{"NOTES   .TXT", "Notes", 1}};
  f.WriteTree();
  f.drive.WriteFile(relative, bytes);
  RunContext run(f.Services());
  run.StartDir = f.drive.Dos().CurrentDirectory();
  try {
    StartUp(run, kParams);
    ReadDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath);
  } catch (const ProcessEnd& end) {
    return end.code;
  }
  return -1;
}

std::string RandomText(std::size_t size, std::uint32_t seed) {
  const std::vector<std::uint8_t> bytes = test::RandomBytes(size, seed);
  return std::string(bytes.begin(), bytes.end());
}

TEST(StartUpReadersTest, EveryTruncationAndRandomBytesGetAnAnswer) {
  struct Case {
    std::string relative;
    std::size_t record_size;
    int short_file_exit;  // the exit code when the file is shorter than its first record
  } cases[] = {{"KELVANE/KELVN690.DAT", 1984, 100},
               {"BBS/STATUS.DAT", 6253, 100},
               {"BBS/GFILES/USER.LST", 585, -1},
               {"UP/DIR1", 147, -1}};
  for (const Case& c : cases) {
    test::ScannerFixture source;
    source.tree.dir_entries = {{"NOTES   .TXT", "Notes", 1}};
    source.WriteTree();
    const std::string valid = source.File(c.relative);
    ASSERT_GE(valid.size(), c.record_size) << c.relative;
    // Every length near the start and around the end of the first record; the record codecs
    // have their own test for every truncation, so the rest is sampled.
    auto next = [&](std::size_t length) {
      const bool near_an_edge =
          length < 64 || (length + 8 >= c.record_size && length <= c.record_size + 8);
      return length + (near_an_edge ? 1 : 13);
    };
    for (std::size_t length = 0; length <= valid.size(); length = next(length)) {
      const int code = StartWith(c.relative, valid.substr(0, length));
      if (length < c.record_size) {
        EXPECT_EQ(code, c.short_file_exit) << c.relative << " cut to " << length;
      } else {
        EXPECT_TRUE(code == -1 || code > 0) << c.relative << " cut to " << length;
      }
    }
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
      const int code = StartWith(c.relative, RandomText(c.record_size * (seed % 3 + 1), seed));
      EXPECT_TRUE(code == -1 || code > 0) << c.relative << " random seed " << seed;
    }
  }
}

}  // namespace
}  // namespace kelvane::scanner
