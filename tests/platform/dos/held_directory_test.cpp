// Held directories between real processes: the hold excludes every other process, goes with
// its holder however it ends, and a directory without our mark is never taken.

#include "platform/dos/held_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_drive.h"

namespace kelvane::dos {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;

constexpr const char* kDir = "C:\\UP\\$VSCAN$";

// Runs `body` in a forked child and gives its exit code (-1 when it did not exit).
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int OutcomeCode(HoldOutcome outcome) {
  return static_cast<int>(outcome);
}

TEST(HeldDirectory, AHoldExcludesOtherProcessesUntilReleasedOrItsHolderDies) {
  TempDrive drive;
  drive.MakeDir("UP");
  HeldDirectory mine;
  IoResult error = kOk;
  ASSERT_EQ(mine.TryHold(drive.Dos(), kDir, error), HoldOutcome::kMade);
  EXPECT_TRUE(fs::is_directory(drive.HostPath("UP/$VSCAN$")));
  EXPECT_EQ(mine.DosPath(), "C:\\UP\\$VSCAN$");
  const auto try_in_child = [&] {
    return InChild([&] {
      HeldDirectory theirs;
      IoResult e = kOk;
      return OutcomeCode(theirs.TryHold(drive.Dos(), "c:\\up\\$vscan$", e));
    });
  };
  EXPECT_EQ(try_in_child(), OutcomeCode(HoldOutcome::kBusy));
  mine.Release();
  EXPECT_EQ(try_in_child(), OutcomeCode(HoldOutcome::kLeftover));

  // A holder killed outright: the kernel drops its lock, the directory is a leftover.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    HeldDirectory theirs;
    IoResult e = kOk;
    if (theirs.TryHold(drive.Dos(), kDir, e) != HoldOutcome::kLeftover) _exit(1);
    const char byte = 'h';
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(mine.TryHold(drive.Dos(), kDir, error), HoldOutcome::kBusy);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(mine.TryHold(drive.Dos(), kDir, error), HoldOutcome::kLeftover);
  close(ready[0]);
  close(ready[1]);
}

TEST(HeldDirectory, ADirectoryWithoutOurMarkIsNeverTaken) {
  TempDrive drive;
  drive.WriteFile("SYSOP/MAIL.TXT", "mail");
  drive.WriteFile("UP/NOTES.TXT", "notes");
  fs::create_directory_symlink(drive.HostPath("SYSOP"), drive.HostPath("UP/LINK"));
  // A mark that is a directory, or a link to a file, is no mark.
  drive.MakeDir("FAKE1/" + std::string(kHeldDirectoryMark));
  drive.WriteFile("FAKE2/TARGET", "");
  fs::create_symlink(drive.HostPath("FAKE2/TARGET"),
                     drive.HostPath("FAKE2/" + std::string(kHeldDirectoryMark)));
  const auto before = drive.Tree();
  for (const char* dir :
       {"C:\\SYSOP", "C:\\UP\\NOTES.TXT", "C:\\UP\\LINK", "C:\\FAKE1", "C:\\FAKE2"}) {
    HeldDirectory hold;
    IoResult error = kOk;
    EXPECT_EQ(hold.TryHold(drive.Dos(), dir, error), HoldOutcome::kNotOurs) << dir;
    EXPECT_FALSE(hold.IsHeld()) << dir;
  }
  EXPECT_EQ(drive.Tree(), before);

  HeldDirectory hold;
  IoResult error = kOk;
  EXPECT_EQ(hold.TryHold(drive.Dos(), "C:\\NOPE\\WORK", error), HoldOutcome::kFailed);
  EXPECT_EQ(error, kPathNotFound);
}

TEST(HeldDirectory, RemovalTakesOnlyAnEmptiedDirectory) {
  TempDrive drive;
  drive.MakeDir("UP");
  HeldDirectory hold;
  IoResult error = kOk;
  ASSERT_EQ(hold.TryHold(drive.Dos(), kDir, error), HoldOutcome::kMade);
  drive.WriteFile("UP/$VSCAN$/LEFT.EXE", "left");
  EXPECT_EQ(hold.RemoveAndRelease(), kAccessDenied);
  EXPECT_TRUE(hold.IsHeld());
  EXPECT_TRUE(drive.Exists("UP/$VSCAN$/" + std::string(kHeldDirectoryMark)));
  fs::remove(drive.HostPath("UP/$VSCAN$/LEFT.EXE"));
  EXPECT_EQ(hold.RemoveAndRelease(), kOk);
  EXPECT_FALSE(hold.IsHeld());
  EXPECT_EQ(drive.Tree("UP"), (std::map<std::string, std::string>{}));
  EXPECT_EQ(hold.RemoveAndRelease(), kFileNotOpen);
}

// Many processes make, hold, use and remove one directory over and over: never two at once
// (each holder claims it with an exclusive file), and no attempt ever finds it unmarked.
TEST(HeldDirectory, ConcurrentProcessesNeverHoldOneDirectoryTogether) {
  TempDrive drive;
  drive.MakeDir("UP");
  constexpr int kProcesses = 4;
  constexpr int kRounds = 60;
  std::vector<pid_t> children;
  for (int n = 0; n < kProcesses; ++n) {
    const pid_t pid = fork();
    if (pid == 0) {
      int held_rounds = 0;
      for (int attempt = 0; attempt < kRounds * 50 && held_rounds < kRounds; ++attempt) {
        HeldDirectory hold;
        IoResult error = kOk;
        const HoldOutcome outcome = hold.TryHold(drive.Dos(), kDir, error);
        if (outcome == HoldOutcome::kNotOurs || outcome == HoldOutcome::kFailed) _exit(10);
        if (outcome == HoldOutcome::kBusy) {
          usleep(200);
          continue;
        }
        const std::string claim = drive.HostPath("UP/$VSCAN$/CLAIM");
        const int fd = open(claim.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) _exit(11);  // another process holds it too
        close(fd);
        unlink(claim.c_str());
        if (hold.RemoveAndRelease() != kOk) _exit(12);
        ++held_rounds;
      }
      _exit(held_rounds == kRounds ? 0 : 13);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_EQ(drive.Tree("UP"), (std::map<std::string, std::string>{}))
      << "no directory, and nothing hidden left beside it";
}

}  // namespace
}  // namespace kelvane::dos
