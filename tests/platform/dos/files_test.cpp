/*
 * Exercises record files, text files and directory searches against real host files on a temporary
 * drive, checking both the DOS result codes and the bytes left on disk. Most tests put entries in
 * place through the host, act on them through a RecordFile or TextFile, then read the host file
 * back. One object is often reopened after a close or a failed open, so state left over from the
 * earlier use would show. Other tests change the whole process, with a file size limit, an alarm
 * or forked children, and so depend on scope and order.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/files.h"
#include "platform/dos/find.h"
#include "tests/support/temp_drive.h"

namespace kelvane::dos {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;

std::vector<std::uint8_t> Record(std::uint8_t fill, std::size_t size = 4) {
  return std::vector<std::uint8_t>(size, fill);
}

TEST(RecordFile, ReadWriteAndTheEndOfTheFile) {
  TempDrive drive;
  const Dos& dos = drive.Dos();
  RecordFile file;
  ASSERT_EQ(file.Create(dos, "c:\\data.dir", 4), kOk);
  EXPECT_TRUE(drive.Exists("DATA.DIR"));
  EXPECT_EQ(file.Write(0, Record(1)), kOk);
  EXPECT_EQ(file.Write(1, Record(2)), kOk);             // one past the end appends
  EXPECT_EQ(file.Write(3, Record(9)), kDiskReadError);  // a gap is refused
  EXPECT_EQ(file.Write(0, Record(3)), kOk);
  // The refused write at index 3 must not stretch the file: records 0 and 1 make 8 bytes, and the
  // count stays 2.
  EXPECT_EQ(file.RecordCount(), 2u);
  std::vector<std::uint8_t> got(4);
  EXPECT_EQ(file.Read(1, got), kOk);
  EXPECT_EQ(got, Record(2));
  EXPECT_EQ(file.Read(2, got), kDiskReadError);
  EXPECT_EQ(file.Close(), kOk);
  EXPECT_EQ(file.Close(), kFileNotOpen);
  EXPECT_EQ(file.Read(0, got), kFileNotOpen);
  EXPECT_EQ(drive.ReadFile("DATA.DIR"), std::string("\3\3\3\3\2\2\2\2"));

  // A cut-off last record counts as missing.
  drive.WriteFile("DATA.DIR", std::string("\3\3\3\3\2\2", 6));
  // Six bytes hold one whole 4-byte record and half of another, so the count is 1 and index 1 is
  // already past the end.
  ASSERT_EQ(file.Open(dos, "DATA.DIR", 4, RecordAccess::kRead), kOk);
  EXPECT_EQ(file.RecordCount(), 1u);
  EXPECT_EQ(file.Read(1, got), kDiskReadError);
  EXPECT_EQ(file.Write(0, Record(5)), kFileNotOpenForOutput);
}

TEST(RecordFile, OpenErrors) {
  TempDrive drive;
  const Dos& dos = drive.Dos();
  drive.WriteFile("RO.DAT", "abcd");
  fs::permissions(drive.HostPath("RO.DAT"), fs::perms::owner_write, fs::perm_options::remove);
  drive.MakeDir("SUB");
  RecordFile file;
  // A missing last name and a missing directory on the way give different codes, while a directory
  // opened as a file is denied.
  EXPECT_EQ(file.Open(dos, "NONE.DAT", 4, RecordAccess::kRead), kFileNotFound);
  EXPECT_EQ(file.Open(dos, "NONE\\X.DAT", 4, RecordAccess::kRead), kPathNotFound);
  EXPECT_EQ(file.Open(dos, "SUB", 4, RecordAccess::kRead), kAccessDenied);
  EXPECT_EQ(file.Open(dos, "RO.DAT", 4, RecordAccess::kReadWrite), kAccessDenied);
  EXPECT_EQ(file.Create(dos, "RO.DAT", 4), kAccessDenied);
  TextFile text;
  EXPECT_EQ(text.Append(dos, "RO.DAT"), kAccessDenied);
  EXPECT_EQ(text.Append(dos, "SUB"), kAccessDenied);
  // Create and Append were refused before they could cut or extend the file.
  EXPECT_EQ(drive.ReadFile("RO.DAT"), "abcd");
  EXPECT_EQ(file.Open(dos, "RO.DAT", 4, RecordAccess::kRead), kOk);
  EXPECT_TRUE(file.IsOpen());
}

TEST(RecordFile, BlockReadOfALargeFile) {
  TempDrive drive;
  constexpr std::size_t kSize = 147;
  constexpr std::uint32_t kCount = 20000;
  std::string bytes(kSize * kCount, '\0');
  // The first and last bytes of a record together carry its index, so a block read that is shifted
  // or misplaced shows up. Record 300 starts with 44 and ends with 1, as 300 = 1 * 256 + 44.
  for (std::uint32_t i = 0; i < kCount; ++i) {
    bytes[i * kSize] = static_cast<char>(i & 0xFF);
    bytes[i * kSize + kSize - 1] = static_cast<char>(i >> 8);
  }
  drive.WriteFile("BIG.DIR", bytes + "partial");
  RecordFile file;
  ASSERT_EQ(file.Open(drive.Dos(), "BIG.DIR", kSize, RecordAccess::kRead), kOk);
  EXPECT_EQ(file.RecordCount(), kCount);
  std::vector<std::uint8_t> buffer(kSize * 512);
  std::uint32_t seen = 0;
  // Advances by the count returned, not by 512. The 20000 records take 39 full blocks, up to
  // 19968, and then a block of 32; the next call returns 0 and ends the loop.
  for (std::uint32_t first = 0;;) {
    const std::uint32_t n = file.ReadRecords(first, 512, buffer);
    if (n == 0) break;
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::uint32_t i = first + k;
      ASSERT_EQ(buffer[k * kSize], i & 0xFF) << "record " << i;
      ASSERT_EQ(buffer[k * kSize + kSize - 1], i >> 8) << "record " << i;
    }
    first += n;
    seen = first;
  }
  EXPECT_EQ(seen, kCount);  // the partial record at the end is not counted
  EXPECT_EQ(file.ReadRecords(kCount + 5, 10, buffer), 0u);
  // A buffer smaller than asked for limits the count instead of overrunning.
  EXPECT_EQ(file.ReadRecords(0, 10, std::span<std::uint8_t>(buffer).first(kSize * 3 + 1)), 3u);
}

TEST(TextFile, RewriteAppendAndRead) {
  TempDrive drive;
  const Dos& dos = drive.Dos();
  TextFile file;
  // Append does not create a missing file; Rewrite below does.
  EXPECT_EQ(file.Append(dos, "LOG.TXT"), kFileNotFound);
  EXPECT_EQ(file.Append(dos, "NONE\\LOG.TXT"), kPathNotFound);
  EXPECT_EQ(file.Write("x"), kFileNotOpen);

  ASSERT_EQ(file.Rewrite(dos, "log.txt"), kOk);
  EXPECT_EQ(file.Write("one"), kOk);
  EXPECT_EQ(file.WriteLine(""), kOk);
  EXPECT_EQ(file.Close(), kOk);
  EXPECT_EQ(file.Close(), kFileNotOpen);
  ASSERT_EQ(file.Append(dos, "LOG.TXT"), kOk);
  EXPECT_EQ(file.WriteLine("two"), kOk);
  EXPECT_EQ(file.Close(), kOk);
  EXPECT_EQ(drive.ReadFile("LOG.TXT"), "one\r\ntwo\r\n");

  // Text appended after a DOS end-of-file mark would be hidden from DOS readers.
  drive.WriteFile("Z.TXT", "abc\x1A\x1A");
  ASSERT_EQ(file.Append(dos, "Z.TXT"), kOk);
  EXPECT_EQ(file.WriteLine("d"), kOk);
  EXPECT_EQ(file.Close(), kOk);
  // Both trailing marks are cut before the new line goes in, so it follows directly on "abc".
  EXPECT_EQ(drive.ReadFile("Z.TXT"), "abcd\r\n");

  ASSERT_EQ(file.OpenRead(dos, "LOG.TXT"), kOk);
  EXPECT_EQ(file.Write("x"), kFileNotOpenForOutput);
  // ReadChar and ReadAll share one position: the single character is consumed, and ReadAll returns
  // what follows it.
  EXPECT_EQ(file.ReadChar(), std::optional<char>('o'));
  std::string rest;
  EXPECT_EQ(file.ReadAll(rest), kOk);
  EXPECT_EQ(rest, "ne\r\ntwo\r\n");
  EXPECT_EQ(file.ReadChar(), std::nullopt);
  EXPECT_EQ(file.Close(), kOk);

  // Starts at a value that is neither expected code, so the check for kOk proves that success is
  // stored too.
  IoResult error = 99;
  EXPECT_EQ(ReadWholeFile(dos, "log.txt", &error), "one\r\ntwo\r\n");
  EXPECT_EQ(error, kOk);
  EXPECT_EQ(ReadWholeFile(dos, "none.txt", &error), std::nullopt);
  EXPECT_EQ(error, kFileNotFound);
}

TEST(TextFile, LargeWritesArriveWhole) {
  TempDrive drive;
  TextFile file;
  ASSERT_EQ(file.Rewrite(drive.Dos(), "BIG.TXT"), kOk);
  std::string expected;
  // The lines come to 20890 bytes with their CR LF pairs, and a lost or doubled piece at any point
  // would break the comparison.
  for (int i = 0; i < 2000; ++i) {
    const std::string line = "line " + std::to_string(i);
    ASSERT_EQ(file.WriteLine(line), kOk);
    expected += line + "\r\n";
  }
  ASSERT_EQ(file.Close(), kOk);
  EXPECT_EQ(drive.ReadFile("BIG.TXT"), expected);
}

// The process may write no byte past a file's first 4: every later write fails with EFBIG,
// as one to a full disk fails, until the scope ends.
class ScopedFileSizeLimit {
 public:
  ScopedFileSizeLimit() {
    // By default SIGXFSZ ends the process. It has to be ignored before the limit drops, so that an
    // oversized write returns an error instead.
    old_action_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit small = old_limit_;
    // Lowers just the soft limit. An unprivileged process cannot raise a hard limit again, so the
    // destructor could not restore it.
    small.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_limit_);
    std::signal(SIGXFSZ, old_action_);
  }
  // A copy would restore the limit and the signal action a second time, possibly in the middle of
  // another scope.
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit old_limit_{};
  void (*old_action_)(int) = SIG_DFL;
};

TEST(TextFile, CloseReportsAFailedWriteAs101) {
  TempDrive drive;
  drive.WriteFile("FULL.TXT", "full");
  // The limit covers the whole process, so the setup file is written first. Its 4 bytes fill the
  // allowance exactly, and one more byte fails. Declared before the TextFile, the limit also
  // outlasts it.
  const ScopedFileSizeLimit disk_full;
  TextFile file;
  ASSERT_EQ(file.Append(drive.Dos(), "FULL.TXT"), kOk);
  EXPECT_EQ(file.Write("lost"), kOk);  // buffered
  // The buffered text reaches the host here at the latest, so a caller that ignores the result of
  // Close would miss the loss.
  EXPECT_EQ(file.Close(), kDiskWriteError);
  ASSERT_EQ(file.Append(drive.Dos(), "FULL.TXT"), kOk);
  EXPECT_EQ(file.WriteLine("lost"), kDiskWriteError);  // a whole line goes out at once
  EXPECT_EQ(file.Close(), kDiskWriteError);
  EXPECT_EQ(drive.ReadFile("FULL.TXT"), "full");
}

// Ends the test process when a call hangs, so that an open that waits for a FIFO's other end
// fails the test instead of stopping the suite.
class Watchdog {
 public:
  // A process has one alarm, so a second Watchdog would replace the first one's time, and its
  // destructor would cancel both. The default action of SIGALRM ends the process.
  explicit Watchdog(unsigned seconds) { alarm(seconds); }
  ~Watchdog() { alarm(0); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
};

// DOS has no FIFOs, sockets or devices. Whatever such an entry is called, every open reports
// "file not found" at once (none waits for a reader or a writer that never comes), searches and
// attributes do not see it, and the entry is still what it was afterwards.
TEST(Files, AFifoSocketOrDeviceIsNoFileAndNoOpenWaitsOnIt) {
  TempDrive drive;
  const Dos& dos = drive.Dos();
  drive.WriteFile("UP/PLAIN.TXT", "plain");
  ASSERT_EQ(mkfifo(drive.HostPath("UP/FIFO.ZIP").c_str(), 0666), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sock_path = drive.HostPath("UP/SOCK.ZIP");
  // The strict comparison leaves room for a terminating zero, which comes from the zeroed struct
  // because copy adds none.
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  sock_path.copy(address.sun_path, sock_path.size());
  // Binding is what creates the socket's entry in the directory.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<std::string> names = {"FIFO.ZIP", "fifo.zip", "SOCK.ZIP"};
  // A device node needs the privilege to make one; /dev/null's numbers, harmless either way.
  if (mknod(drive.HostPath("UP/DEV.ZIP").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    names.push_back("DEV.ZIP");
  }
  // Through a link the open meets the device just the same.
  fs::create_symlink("/dev/zero", drive.HostPath("UP/ZERO.ZIP"));
  names.push_back("ZERO.ZIP");

  const Watchdog watchdog(10);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = "C:\\UP\\" + name;
    RecordFile records;
    EXPECT_EQ(records.Open(dos, path, 1, RecordAccess::kRead), kFileNotFound);
    EXPECT_EQ(records.Open(dos, path, 1, RecordAccess::kReadWrite), kFileNotFound);
    // ZERO.ZIP is a link, yet it gives "file not found" here, while Create on a link to a plain or
    // missing file gives kPathNotFound.
    EXPECT_EQ(records.Create(dos, path, 1), kFileNotFound);
    EXPECT_FALSE(records.IsOpen());
    TextFile text;
    EXPECT_EQ(text.OpenRead(dos, path), kFileNotFound);
    EXPECT_EQ(text.Append(dos, path), kFileNotFound);
    EXPECT_EQ(text.Rewrite(dos, path), kFileNotFound);
    // An exclusive create is refused by whatever holds the name.
    EXPECT_EQ(text.CreateNew(dos, path), kAccessDenied);
    // Starts as kYes so that a failed call has to reset it; otherwise a caller could believe that
    // it made the file.
    FileCreated created = FileCreated::kYes;
    EXPECT_EQ(text.AppendOrCreate(dos, path, created, "header\r\n"), kFileNotFound);
    EXPECT_EQ(created, FileCreated::kNo);
    EXPECT_EQ(text.AppendOrCreate(dos, path, created), kFileNotFound);
    EXPECT_FALSE(text.IsOpen());
    IoResult error = kOk;
    EXPECT_EQ(ReadWholeFile(dos, path, &error), std::nullopt);
    EXPECT_EQ(error, kFileNotFound);
    EXPECT_EQ(dos.FileSize(path), std::nullopt);
  }
  // Searches and attributes see no entry where DOS would have none; a link stays a link.
  for (const char* name : {"FIFO.ZIP", "SOCK.ZIP", "DEV.ZIP"}) {
    // DEV.ZIP can stay in this list even if mknod failed, since a missing name gives the same
    // code. ZERO.ZIP is left out because the link itself is visible.
    std::uint8_t attributes = 0xFF;
    EXPECT_EQ(dos.GetAttributes(std::string("C:\\UP\\") + name, attributes), kFileNotFound) << name;
  }
  FindSearch search;
  SearchRec found;
  std::vector<std::string> listed;
  for (IoResult r = search.First(dos, "C:\\UP\\*.*", kAttrAnyFile, found); r == kOk;
       r = search.Next(found)) {
    listed.push_back(found.name);
  }
  // The comparison fixes the order as well as the names. ZERO.ZIP is listed although every open of
  // it was refused.
  EXPECT_EQ(listed, (std::vector<std::string>{"PLAIN.TXT", "ZERO.ZIP"}));
  // A search over a listing read beforehand must hide the same entries as one that goes to the
  // directory, for an exact name and for a pattern.
  DirectoryListing listing;
  ASSERT_EQ(listing.Read(dos, "C:\\UP"), kOk);
  EXPECT_EQ(search.First(listing, "FIFO.ZIP", kAttrAnyFile, found), kNoMoreFiles);
  EXPECT_EQ(search.First(listing, "SOCK.*", kAttrAnyFile, found), kNoMoreFiles);

  // Create and Rewrite must not have replaced an entry with a plain file.
  EXPECT_TRUE(fs::is_fifo(drive.HostPath("UP/FIFO.ZIP")));
  EXPECT_TRUE(fs::is_socket(drive.HostPath("UP/SOCK.ZIP")));
  EXPECT_EQ(fs::read_symlink(drive.HostPath("UP/ZERO.ZIP")), "/dev/zero");
  close(sock);
}

TEST(Files, CreatingOrCuttingNeverFollowsALink) {
  TempDrive drive;
  const Dos& dos = drive.Dos();
  drive.WriteFile("OUTSIDE/TARGET.TXT", "keep");
  fs::create_symlink(drive.HostPath("OUTSIDE/TARGET.TXT"), drive.HostPath("LINK.TXT"));
  // The target does not exist, so following this link would create a file outside the named entry
  // rather than cut one.
  fs::create_symlink(drive.HostPath("OUTSIDE/NEW.TXT"), drive.HostPath("DANGLING.TXT"));
  RecordFile records;
  TextFile text;
  for (const char* name : {"LINK.TXT", "link.txt", "DANGLING.TXT"}) {
    EXPECT_EQ(records.Create(dos, name, 1), kPathNotFound) << name;
    EXPECT_EQ(text.Rewrite(dos, name), kPathNotFound) << name;
  }
  EXPECT_EQ(drive.ReadFile("OUTSIDE/TARGET.TXT"), "keep");
  EXPECT_FALSE(drive.Exists("OUTSIDE/NEW.TXT"));
}

}  // namespace
}  // namespace kelvane::dos

namespace kelvane::dos {
namespace {

TEST(TextFile, CreateNewNeverTakesAnExistingName) {
  TempDrive drive;
  const Dos& dos = drive.Dos();
  drive.WriteFile("TAKEN.ZIP", "another node's file");
  drive.MakeDir("ADIR");
  std::filesystem::create_symlink(drive.HostPath("TAKEN.ZIP"), drive.HostPath("LINK.ZIP"));
  std::filesystem::create_symlink(drive.HostPath("NOWHERE"), drive.HostPath("DANGLING.ZIP"));
  const auto before = drive.Tree();
  TextFile file;
  for (const char* name : {"TAKEN.ZIP", "taken.zip", "ADIR", "LINK.ZIP", "DANGLING.ZIP"}) {
    // Links are refused as taken names, with kAccessDenied, where Create and Rewrite answer
    // kPathNotFound. A dangling link counts as taken too, though its target is missing.
    EXPECT_EQ(file.CreateNew(dos, name), kAccessDenied) << name;
  }
  // Five refusals must leave the drive as it was, with nothing created at NOWHERE through the
  // dangling link.
  EXPECT_EQ(drive.Tree(), before);
  ASSERT_EQ(file.CreateNew(dos, "new.zip"), kOk);
  EXPECT_EQ(file.WriteLine("fresh"), kOk);
  EXPECT_EQ(file.Close(), kOk);
  EXPECT_EQ(drive.ReadFile("NEW.ZIP"), "fresh\r\n");
  EXPECT_EQ(file.CreateNew(dos, "NEW.ZIP"), kAccessDenied);
}

// Several processes that all find the log missing create it at once: each line arrives whole,
// none is lost, and the header comes from the one process that made the file, first.
TEST(TextFile, ConcurrentAppendOrCreateLosesNoLineAndMakesTheFileOnce) {
  TempDrive drive;
  constexpr int kProcesses = 6;
  constexpr int kLines = 200;
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    // Each round starts without the log, so the children race to create it again. Nothing is there
    // in the first round, which remove accepts.
    std::filesystem::remove(drive.HostPath("SYSOP.LOG"));
    std::vector<pid_t> children;
    for (int n = 0; n < kProcesses; ++n) {
      const pid_t pid = fork();
      if (pid == 0) {
        int created_count = 0;
        for (int line = 0; line < kLines; ++line) {
          // Opening and closing for each line makes the children overlap 200 times each, not just
          // at the start.
          TextFile log;
          FileCreated created = FileCreated::kNo;
          if (log.AppendOrCreate(drive.Dos(), "SYSOP.LOG", created, "HEADER\r\n") != kOk) {
            _exit(1);
          }
          if (created == FileCreated::kYes) ++created_count;
          // The line is built in two calls: this part waits in the buffer, and WriteLine sends it
          // together with the rest, so another process cannot get in between.
          log.Write("node " + std::to_string(n));
          if (log.WriteLine(" line " + std::to_string(line) + std::string(300, '.')) != kOk) {
            _exit(2);
          }
          if (log.Close() != kOk) _exit(3);
        }
        // Hands the count to the parent as the exit status. _exit skips destructors and exit
        // handlers, so a child does not tear down the drive object it shares by copy with the
        // parent.
        _exit(created_count);
      }
      children.push_back(pid);
    }
    int creators = 0;
    for (pid_t pid : children) {
      int status = 0;
      // Every child must have ended before the log is read, or lines still on their way would look
      // lost.
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      creators += WEXITSTATUS(status);
    }
    EXPECT_EQ(creators, 1) << "round " << round;
    const std::string log = drive.ReadFile("SYSOP.LOG");
    // With start position 0, rfind can match nowhere but at the beginning, so this tests for a
    // prefix.
    EXPECT_EQ(log.rfind("HEADER\r\n", 0), 0u) << "round " << round;
    for (int n = 0; n < kProcesses; ++n) {
      for (int line = 0; line < kLines; ++line) {
        const std::string expected = "\nnode " + std::to_string(n) + " line " +
                                     std::to_string(line) + std::string(300, '.') + "\r\n";
        // The leading newline ties each match to the start of a line, and the one put before the
        // log gives its first line the same anchor. A line broken up by another process would not
        // match.
        ASSERT_NE(("\n" + log).find(expected), std::string::npos)
            << "round " << round << ", node " << n << ", line " << line;
      }
    }
    std::size_t line_bytes = 0;
    for (int n = 0; n < kProcesses; ++n) {
      for (int line = 0; line < kLines; ++line) {
        line_bytes += ("node " + std::to_string(n) + " line " + std::to_string(line)).size() + 302;
      }
    }
    // The 8 is the header with its CR LF. The search above would miss a doubled line or a second
    // header; the exact size, 379748 bytes, does not.
    EXPECT_EQ(log.size(), 8 + line_bytes) << "round " << round << ": nothing more, nothing cut";
  }
}

}  // namespace
}  // namespace kelvane::dos
