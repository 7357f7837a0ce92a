#include "platform/host/syslog_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/temp_drive.h"

namespace kelvane::host {
namespace {

// A bound datagram socket in a fresh directory, as a log daemon's /dev/log.
class Receiver {
 public:
  explicit Receiver(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~Receiver() { close(fd_); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  bool bound() const { return bound_; }
  // The next datagram, or nullopt when none is waiting.
  std::optional<std::string> Next() const {
    char buffer[4096];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(SyslogLineTest, TheDatagramHasThePriorityTheIdentThePidAndPrintableAsciiOnly) {
  struct Case {
    LogFacility facility;
    LogSeverity severity;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {LogFacility::kUser, LogSeverity::kWarning, "virus", "<12>prog[42]: virus"},
      {LogFacility::kUser, LogSeverity::kNotice, "held", "<13>prog[42]: held"},
      {LogFacility::kUser, LogSeverity::kInfo, "clean", "<14>prog[42]: clean"},
      {LogFacility::kLocal0, LogSeverity::kInfo, "x", "<134>prog[42]: x"},
      // A line break would start a forged second entry; escapes and CP437 bytes are no text.
      {LogFacility::kUser, LogSeverity::kInfo, "a\nb\r\x1B[2J\x7F\x80\xFF",
       "<14>prog[42]: a?b??[2J???"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SyslogDatagram(c.facility, c.severity, "prog", 42, c.text), c.expected) << c.text;
  }
}

TEST(SyslogLineTest, ALineReachesTheSocketAndAMissingOrFullOneNeverHoldsUpTheSender) {
  test::TempDrive drive;
  const std::string path = drive.HostPath("LOG.SCK");
  Receiver receiver(path);
  ASSERT_TRUE(receiver.bound());

  SendSyslogLine(path, LogFacility::kUser, LogSeverity::kInfo, "prog", "one line");
  const std::optional<std::string> got = receiver.Next();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "<14>prog[" + std::to_string(getpid()) + "]: one line");

  // Nobody reads: the socket's queue fills and the lines past it are dropped, never waited on.
  for (int n = 0; n < 5000; ++n) {
    SendSyslogLine(path, LogFacility::kUser, LogSeverity::kInfo, "prog", std::string(1000, 'x'));
  }
  // No socket, a plain file, a path longer than a socket's: nothing happens.
  SendSyslogLine(drive.HostPath("NONE"), LogFacility::kUser, LogSeverity::kInfo, "prog", "x");
  drive.WriteFile("PLAIN", "x");
  SendSyslogLine(drive.HostPath("PLAIN"), LogFacility::kUser, LogSeverity::kInfo, "prog", "x");
  SendSyslogLine("/" + std::string(200, 'a'), LogFacility::kUser, LogSeverity::kInfo, "prog", "x");
  SendSyslogLine("", LogFacility::kUser, LogSeverity::kInfo, "prog", "x");
  EXPECT_EQ(drive.ReadFile("PLAIN"), "x");
}

}  // namespace
}  // namespace kelvane::host
