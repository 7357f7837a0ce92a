// The operations on the upload's files: the plain-name test that keeps names from an upload out
// of paths and command tails, and the copy, quarantine and wipe helpers.

#include "scanner/core/upload_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scanner/checks_harness.h"

namespace kelvane::scanner {
namespace {

TEST(PlainNamesTest, OnlyPlainEightDotThreeNamesPass) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"GAME.ZIP", true},
      {"README", true},
      {"A.B", true},
      {"12345678.123", true},
      {"$VSCAN$.~1", true},
      {"MY-GAME_.ZIP", true},
      {"game.zip", true},
      {"", false},
      {".", false},
      {"..", false},
      {".E.COM", false},
      {"..\\E.COM", false},
      {"A\\..\\..\\OTHER.ZIP", false},
      {"A/B.ZIP", false},
      {"C:X.ZIP", false},
      {"Y C:\\BBS\\GFILES X.ZIP", false},
      {"A B.ZIP", false},
      {"123456789.ZIP", false},
      {"GAME.ZIPX", false},
      {"GAME.", false},
      {"GAME.TAR.GZ", false},
      {"A*.ZIP", false},
      {"A?.ZIP", false},
      {"A\tB.ZIP", false},
      {"A\x1b.ZIP", false},
      {std::string("A\0B.ZIP", 7), false},
      {"A\xe9.ZIP", false},
      {"A\"B.ZIP", false},
      {"A>B.ZIP", false},
      {"A|B.ZIP", false},
      {"A;B.ZIP", false},
      {"A'B.ZIP", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainDosName(c.name), c.plain) << "[" << c.name << "]";
  }
}

class UploadFilesTest : public ::testing::Test, public test::ChecksHarness {};

// No file of the process may grow past `max_bytes` while the scope lasts: a write past it fails
// (EFBIG) instead of filling the disk.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(std::uint64_t max_bytes) {
    old_action_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit limit = old_limit_;
    limit.rlim_cur = max_bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_limit_);
    std::signal(SIGXFSZ, old_action_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit old_limit_{};
  void (*old_action_)(int) = SIG_DFL;
};

std::int64_t FreeBytesAt(const std::string& host_path) {
  struct statvfs vfs {};
  if (statvfs(host_path.c_str(), &vfs) != 0) return -1;
  return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

// Short when free <= factor * size, exactly: no product past 64 bits, no rounding of sizes
// beyond what a double holds.
TEST(SpaceIsShortTest, ExactForEverySize) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t k2To53 = std::int64_t{1} << 53;
  struct Case {
    std::int64_t free_bytes;
    std::int64_t size_bytes;
    std::uint16_t factor;
    bool is_short;
  } cases[] = {
      {1200, 300, 4, true},
      {1201, 300, 4, false},
      {-1, 0, 4, true},  // unknown free space
      {0, 0, 4, true},
      {1, 0, 4, false},
      {1, 1, 0, false},
      {kMax, kMax / 2 + 1, 2, true},  // the product would overflow
      {kMax, kMax / 2, 2, false},
      {k2To53 + 1, k2To53, 1, false},  // a double rounds the free figure down to the size
      {k2To53, k2To53, 1, true},
      {78'000'000'000, 235'000'000'000, 65535, true},
      {78'000'000'000, 1'000'000, 65535, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpaceIsShort(c.free_bytes, c.size_bytes, c.factor), c.is_short)
        << c.free_bytes << " free, " << c.size_bytes << " bytes, factor " << c.factor;
  }
}

// An upload of 4 GiB and 1 MiB, sparse but for marks on both sides of every 32-bit boundary
// it has: the size is seen whole (not what is left past 32 bits), the space check works with
// it, and the copy ends, byte for byte.
TEST_F(UploadFilesTest, AnUploadPast4GiBIsMeasuredWholeAndCopiedByteForByte) {
  constexpr std::int64_t k4GiB = std::int64_t{1} << 32;
  constexpr std::int64_t kSize = k4GiB + (1 << 20);
  RunContext& run = Upload("BIG.ZIP", "");
  f.drive.MakeDir("VIRUS");
  const std::string source = f.drive.HostPath("UP/BIG.ZIP");
  const std::vector<std::pair<std::int64_t, char>> marks = {
      {0, 'a'},     {4095, 'b'},         {4096, 'c'},     {k4GiB - 1, 'd'},
      {k4GiB, 'e'}, {k4GiB + 4097, 'f'}, {kSize - 1, 'g'}};
  {
    const int fd = open(source.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const bool made = ftruncate(fd, kSize) == 0;
    for (const auto& [offset, byte] : marks) {
      ASSERT_EQ(pwrite(fd, &byte, 1, offset), 1);
    }
    close(fd);
    if (!made) GTEST_SKIP() << "the file system of " << source << " cannot hold a file of 4 GiB";
  }
  // The copy is real: the destination's file system needs the room.
  const std::int64_t free_bytes = FreeBytesAt(f.drive.HostPath("VIRUS"));
  if (free_bytes < 2 * kSize) GTEST_SKIP() << "less than 8 GiB free for the copy";

  EXPECT_EQ(FileSizeOf(run, "C:\\UP\\BIG.ZIP"), kSize);
  // Factors around what the disk holds: short when factor times the size is well above the free
  // space, not short when well below (32 bits would see 1 MiB and never be short).
  const auto factor_for = [&](std::int64_t times) {
    return static_cast<std::uint16_t>(times * (free_bytes / kSize) + 2);
  };
  EXPECT_TRUE(ShortOfSpace(run, "C:\\UP\\BIG.ZIP", factor_for(2)));
  if (free_bytes / kSize >= 4) {
    EXPECT_FALSE(
        ShortOfSpace(run, "C:\\UP\\BIG.ZIP", static_cast<std::uint16_t>(free_bytes / kSize / 2)));
  }

  const std::string destination = f.drive.HostPath("VIRUS/BIG.ZIP");
  bool copied = false;
  const auto start = std::chrono::steady_clock::now();
  {
    // A copy whose offset wraps would grow without end: it fails at the source's size instead.
    const ScopedFileSizeLimit no_bigger(static_cast<std::uint64_t>(kSize));
    copied = CopyFile(run, "C:\\UP\\BIG.ZIP", "C:\\VIRUS\\BIG.ZIP");
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  std::printf("copy of %lld bytes: %.1f s\n", static_cast<long long>(kSize), seconds.count());
  EXPECT_TRUE(copied) << f.ErrorFile();
  EXPECT_EQ(f.ScreenText(21, 4, 38), "Copying BIG.ZIP " + std::to_string(kSize) + " bytes...");
  ASSERT_TRUE(std::filesystem::exists(destination));
  EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(destination)), kSize);
  const int fd = open(destination.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const auto& [offset, byte] : marks) {
    char got = 0;
    EXPECT_EQ(pread(fd, &got, 1, offset), 1) << offset;
    EXPECT_EQ(got, byte) << "offset " << offset;
  }
  // And the zeros between the marks stay zeros.
  for (const std::int64_t offset : {std::int64_t{1}, std::int64_t{1} << 31, k4GiB + 1, kSize - 2}) {
    char got = 'x';
    EXPECT_EQ(pread(fd, &got, 1, offset), 1) << offset;
    EXPECT_EQ(got, '\0') << "offset " << offset;
  }
  close(fd);
  std::filesystem::remove(destination);
}

TEST_F(UploadFilesTest, CopyFileReportsWhatItCannotDoAndLeavesNoDestination) {
  RunContext& run = Upload("GAME.ZIP", std::string(10000, 'z'));
  f.drive.WriteFile("BLOCKED", "x");
  struct Case {
    std::string source;
    std::string destination;
    int code;
  } cases[] = {
      {"C:\\UP\\MISSING.ZIP", "C:\\UP\\COPY.ZIP", 2},
      {"C:\\UP\\GAME.ZIP", "C:\\BLOCKED\\COPY.ZIP", 3},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(CopyFile(run, c.source, c.destination)) << c.source;
    EXPECT_NE(f.ErrorFile().find("[Error=" + std::to_string(c.code) + "]  [Copying " + c.source +
                                 " to " + c.destination + "] "),
              std::string::npos)
        << c.source;
    EXPECT_FALSE(f.drive.Exists("UP/COPY.ZIP")) << c.source;
  }

  // Several blocks into a new file.
  EXPECT_TRUE(CopyFile(run, "C:\\UP\\GAME.ZIP", "C:\\UP\\COPY.ZIP"));
  EXPECT_EQ(f.File("UP/COPY.ZIP"), std::string(10000, 'z'));
  EXPECT_EQ(f.ScreenText(21, 4, 34), "Copying GAME.ZIP 10000 bytes...");
}

// A copy never replaces a file (another node's quarantined upload) and never reads and writes
// one file under two names: refused, reported, and both files as they were.
TEST_F(UploadFilesTest, CopyFileNeverReplacesAFileNorCopiesAFileOntoItself) {
  RunContext& run = Upload("GAME.ZIP", std::string(10000, 'z'));
  f.drive.WriteFile("VIRUS/COPY.ZIP", "another node's quarantined upload");
  std::filesystem::create_hard_link(f.drive.HostPath("UP/GAME.ZIP"),
                                    f.drive.HostPath("UP/HARD.ZIP"));
  std::filesystem::create_symlink(f.drive.HostPath("UP/GAME.ZIP"), f.drive.HostPath("UP/SOFT.ZIP"));
  const char* destinations[] = {
      "C:\\VIRUS\\COPY.ZIP",       // taken
      "C:\\UP\\GAME.ZIP",          // the source itself
      "c:\\up\\..\\UP\\game.zip",  // another spelling
      "C:\\UP\\HARD.ZIP",          // a hard link
      "C:\\UP\\SOFT.ZIP",          // a symbolic link
  };
  const auto before = std::make_pair(f.drive.Tree("UP"), f.drive.Tree("VIRUS"));
  for (const char* destination : destinations) {
    EXPECT_FALSE(CopyFile(run, "C:\\UP\\GAME.ZIP", destination)) << destination;
    EXPECT_NE(f.ErrorFile().find("[Error=5]  [Copying C:\\UP\\GAME.ZIP to " +
                                 std::string(destination) + "] "),
              std::string::npos)
        << destination << ": " << f.ErrorFile();
  }
  EXPECT_EQ(std::make_pair(f.drive.Tree("UP"), f.drive.Tree("VIRUS")), before);
}

TEST_F(UploadFilesTest, QuarantineNamesAreNeverTakenTwice) {
  RunContext& run = Upload("GAME.ZIP", "the second GAME.ZIP");
  f.drive.WriteFile("VIRUS/GAME.ZIP", "the first GAME.ZIP");
  f.drive.WriteFile("VIRUS/GAME.001", "the second before");
  EXPECT_EQ(QuarantinePath(run, "C:\\VIRUS", "OTHER.ZIP"), "C:\\VIRUS\\OTHER.ZIP");
  EXPECT_EQ(QuarantinePath(run, "C:\\VIRUS", "NOEXT"), "C:\\VIRUS\\NOEXT");
  std::string destination = QuarantinePath(run, "C:\\VIRUS", "GAME.ZIP");
  EXPECT_EQ(destination, "C:\\VIRUS\\GAME.002");

  // Another node takes that name after we looked: the next free one, and the log names it.
  f.drive.WriteFile("VIRUS/GAME.002", "a third from another node");
  ASSERT_TRUE(CopyToQuarantine(run, "C:\\VIRUS", destination));
  EXPECT_EQ(destination, "C:\\VIRUS\\GAME.003");
  EXPECT_EQ(f.File("VIRUS/GAME.003"), "the second GAME.ZIP");
  EXPECT_EQ(f.File("VIRUS/GAME.ZIP"), "the first GAME.ZIP");
  EXPECT_EQ(f.File("VIRUS/GAME.001"), "the second before");
  EXPECT_EQ(f.File("VIRUS/GAME.002"), "a third from another node");
  EXPECT_NE(f.Log().find(" saved as \x03"
                         "2C:\\VIRUS\\GAME.003"),
            std::string::npos)
      << f.Log();
}

// A quarantine directory that is the upload directory under any spelling: the copy is refused
// and the upload stays as it is.
TEST_F(UploadFilesTest, AQuarantineDirectoryThatIsTheUploadDirectoryIsRefused) {
  RunContext& run = Upload("GAME.ZIP", "PK-data");
  std::filesystem::create_directory_symlink(f.drive.HostPath("UP"), f.drive.HostPath("ALIAS"));
  for (const char* dir : {"C:\\UP", "c:\\up", "C:\\KELVANE\\..\\UP", "C:\\ALIAS"}) {
    const auto before = f.drive.Tree("UP");
    std::string destination = QuarantinePath(run, dir, "GAME.ZIP");
    EXPECT_FALSE(CopyToQuarantine(run, dir, destination)) << dir;
    EXPECT_EQ(f.drive.Tree("UP"), before) << dir;
    EXPECT_NE(f.ErrorFile().find("the quarantine directory is the upload directory"),
              std::string::npos)
        << dir;
  }
}

TEST_F(UploadFilesTest, WipeFileErasesReportsRefusalsAndIgnoresMissingFiles) {
  RunContext& run = Upload("GAME.ZIP");
  f.drive.WriteFile("UP/OLD.BAK", "old");
  f.drive.WriteFile("UP/LOCKED.BAK", "locked");
  std::filesystem::permissions(f.drive.HostPath("UP/LOCKED.BAK"),
                               std::filesystem::perms::owner_read);

  run.ScanExitCode = 7;
  WipeFile(run, "C:\\UP\\NOSUCH.BAK");
  EXPECT_EQ(run.ScanExitCode, 7);
  EXPECT_EQ(f.Log().find("NOSUCH"), std::string::npos);
  EXPECT_EQ(f.ErrorFile(), "");

  WipeFile(run, "C:\\UP\\LOCKED.BAK");
  EXPECT_TRUE(f.drive.Exists("UP/LOCKED.BAK"));
  EXPECT_NE(f.ErrorFile().find("[Error=5]  [Deleting C:\\UP\\LOCKED.BAK] "), std::string::npos);

  run.ScanExitCode = 7;
  WipeFile(run, "C:\\UP\\OLD.BAK");
  EXPECT_FALSE(f.drive.Exists("UP/OLD.BAK"));
  EXPECT_EQ(run.ScanExitCode, 0);
  EXPECT_NE(f.Log().find("  C:\\UP\\OLD.BAK Deleted\r\n"), std::string::npos);
  EXPECT_EQ(f.ScreenText(21, 4, 32), "File C:\\UP\\OLD.BAK deleted...");
}

// A file with another host name (a hard link an archive restored into the work directory,
// here of another caller's upload) is neither cut nor erased: the wipe is refused as an erase
// that failed. A symbolic link is erased itself, and its target keeps every byte.
TEST_F(UploadFilesTest, WipeFileNeverCutsAFileReachedByAnotherNameNorALinksTarget) {
  RunContext& run = Upload("GAME.ZIP");
  f.drive.WriteFile("UP/OTHER.ZIP", "another caller's upload");
  f.drive.MakeDir("WORK");
  std::filesystem::create_hard_link(f.drive.HostPath("UP/OTHER.ZIP"),
                                    f.drive.HostPath("WORK/HARD.TXT"));
  f.drive.WriteFile("OUTSIDE/TARGET.TXT", "outside");
  std::filesystem::create_symlink(f.drive.HostPath("OUTSIDE/TARGET.TXT"),
                                  f.drive.HostPath("WORK/SOFT.TXT"));
  const auto up_before = f.drive.Tree("UP");
  const auto outside_before = f.drive.Tree("OUTSIDE");

  run.ScanExitCode = 7;
  WipeFile(run, "C:\\WORK\\HARD.TXT");
  EXPECT_EQ(f.drive.ReadFile("WORK/HARD.TXT"), "another caller's upload");
  EXPECT_EQ(f.drive.Tree("UP"), up_before);
  EXPECT_NE(f.ErrorFile().find(
                "[Error=5]  [Deleting C:\\WORK\\HARD.TXT] the file has other names on the host"),
            std::string::npos)
      << f.ErrorFile();
  EXPECT_EQ(f.Log().find("HARD.TXT Deleted"), std::string::npos);
  EXPECT_EQ(run.ScanExitCode, 7);

  WipeFile(run, "C:\\WORK\\SOFT.TXT");
  EXPECT_FALSE(f.drive.Exists("WORK/SOFT.TXT"));
  EXPECT_EQ(f.drive.Tree("OUTSIDE"), outside_before);
  EXPECT_NE(f.Log().find("  C:\\WORK\\SOFT.TXT Deleted\r\n"), std::string::npos);
  EXPECT_EQ(run.ScanExitCode, 0);
}

}  // namespace
}  // namespace kelvane::scanner
