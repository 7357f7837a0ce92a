/*
 * Tests the host side of serial lines: parsing a setting, opening the line it names, carrying
 * bytes, and attaching lines to emulated UARTs. Each test holds the far end itself, as a socket, a
 * pty master or one half of a socket pair, and looks at what arrives there. ReceiveBytes and
 * TransmitAll work through the UartLine interface, ReadFd on the raw far descriptor. Changes that
 * may take a moment, such as carrier loss, are polled with WaitFor rather than checked once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/dos/termination.h"
#include "platform/host/line_config.h"
#include "platform/host/line_fd.h"
#include "tests/support/wait_for.h"

namespace kelvane::host {
namespace {

using test::WaitFor;

// Receives every byte the far side has sent until `count` arrived (or the bound passed).
std::string ReceiveBytes(pc::UartLine& line, std::size_t count) {
  std::string got;
  // Each poll drains whatever has arrived. If the bound passes first, the shorter string is
  // returned and the caller's comparison fails.
  WaitFor([&] {
    while (auto b = line.Receive()) got.push_back(static_cast<char>(*b));
    return got.size() >= count;
  });
  return got;
}

// The fatal assertion inside leaves only this helper; the calling test goes on and is still marked
// as failed.
void TransmitAll(pc::UartLine& line, std::string_view bytes) {
  for (char c : bytes) {
    ASSERT_TRUE(WaitFor([&] { return line.TransmitReady(); }));
    line.Transmit(static_cast<std::uint8_t>(c));
  }
}

std::string ReadFd(int fd, std::size_t count) {
  std::string got;
  char buf[64];
  // A stream may deliver the bytes in pieces, so one read is not enough. End-of-file or an error
  // ends the loop early with what has come so far.
  while (got.size() < count) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(LineSpecTest, ParsesEveryFormAndRejectsTheRest) {
  struct Row {
    const char* text;
    bool valid;
    LineKind kind;
    const char* path_or_host;
    int number;  // port or fd
  };
  // In the rejected rows only the text and the flag matter. The brackets around an IPv6 address
  // are removed, and they keep its colons apart from the one before the port. Ports 0 and 70000
  // are both refused, the second being beyond 65535.
  const Row rows[] = {
      {"tty:/dev/ttyS0", true, LineKind::Tty, "/dev/ttyS0", 0},
      {"tcp:127.0.0.1:2323", true, LineKind::Tcp, "127.0.0.1", 2323},
      {"tcp:[::1]:23", true, LineKind::Tcp, "::1", 23},
      {"unix:/run/bbs/node1", true, LineKind::Unix, "/run/bbs/node1", 0},
      {"fd:5", true, LineKind::Fd, "", 5},
      {"stdio", true, LineKind::Stdio, "", 0},
      {"tty:", false, LineKind::Tty, "", 0},
      {"tcp:host", false, LineKind::Tcp, "", 0},
      {"tcp:host:0", false, LineKind::Tcp, "", 0},
      {"tcp:host:70000", false, LineKind::Tcp, "", 0},
      {"tcp::23", false, LineKind::Tcp, "", 0},
      {"fd:-1", false, LineKind::Fd, "", 0},
      {"fd:3x", false, LineKind::Fd, "", 0},
      {"serial:/dev/ttyS0", false, LineKind::Tty, "", 0},
      {"", false, LineKind::Tty, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const auto spec = ParseLineSpec(row.text);
    ASSERT_EQ(spec.has_value(), row.valid);
    // A rejected text has no fields to compare.
    if (!spec) continue;
    EXPECT_EQ(spec->kind, row.kind);
    if (row.kind == LineKind::Tcp) {
      EXPECT_EQ(spec->host, row.path_or_host);
      EXPECT_EQ(spec->port, row.number);
    } else if (row.kind == LineKind::Fd) {
      EXPECT_EQ(spec->fd, row.number);
    } else {
      // Stdio comes here too, and its path must be empty.
      EXPECT_EQ(spec->path, row.path_or_host);
    }
  }
}

// A listening socket of either family, accepting one connection.
class Listener {
 public:
  explicit Listener(int family) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // Port 0 lets the kernel choose a free port, so test runs do not collide. The real number is
      // known only after bind, which is why getsockname comes before the setting is built.
      a.sin_port = 0;
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      setting_ = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    } else {
      // mkdtemp writes the final name over the X characters, so this must be a writable array and
      // not a string literal.
      char dir_template[] = "/tmp/kelvane-line-XXXXXX";
      dir_ = ::mkdtemp(dir_template);
      path_ = dir_ + "/sock";
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      setting_ = "unix:" + path_;
    }
    ::listen(fd_, 1);
  }
  ~Listener() {
    ::close(fd_);
    // Only the Unix family leaves something on disk. The socket file goes first because rmdir
    // removes only an empty directory.
    if (!path_.empty()) {
      ::unlink(path_.c_str());
      ::rmdir(dir_.c_str());
    }
  }
  // Blocks until a connection is waiting, so the line has to be opened first. The caller closes
  // the returned descriptor.
  int Accept() { return ::accept(fd_, nullptr, nullptr); }
  const std::string& Setting() const { return setting_; }

 private:
  int fd_ = -1;
  std::string dir_, path_, setting_;
};

class SocketLineTest : public ::testing::TestWithParam<int> {};

// Runs once for TCP and once for Unix sockets. The terminal escape sequence and the modem command
// are plain data here and must pass unchanged.
TEST_P(SocketLineTest, CarriesBytesBothWaysAndEofIsCarrierLoss) {
  Listener listener(GetParam());
  std::string error;
  auto line = OpenLine(*ParseLineSpec(listener.Setting()), error);
  ASSERT_TRUE(line) << error;
  const int far = listener.Accept();
  ASSERT_GE(far, 0);

  EXPECT_TRUE(line->CarrierDetect());
  EXPECT_TRUE(line->ClearToSend());
  ASSERT_EQ(::write(far, "hello\x1b[6n", 9), 9);
  EXPECT_EQ(ReceiveBytes(*line, 9), "hello\x1b[6n");
  TransmitAll(*line, "ATM0H1\r");
  EXPECT_EQ(ReadFd(far, 7), "ATM0H1\r");

  // The byte and the end-of-file are sent back to back, so the line must hand over the byte even
  // though the caller has already gone.
  ASSERT_EQ(::write(far, "z", 1), 1);
  ::close(far);
  EXPECT_EQ(ReceiveBytes(*line, 1), "z") << "data before the EOF still arrives";
  EXPECT_TRUE(WaitFor([&] { return !line->CarrierDetect(); }));
  // TransmitAll waits for TransmitReady before each byte, so a line without carrier must still
  // report ready; otherwise a program would wait forever to send.
  TransmitAll(*line, "lost");  // discarded, no SIGPIPE, no error
  EXPECT_FALSE(line->CarrierDetect());
}

TEST_P(SocketLineTest, DroppingDtrShutsTheSocketDown) {
  Listener listener(GetParam());
  std::string error;
  auto line = OpenLine(*ParseLineSpec(listener.Setting()), error);
  ASSERT_TRUE(line) << error;
  const int far = listener.Accept();
  // The line object stays alive, so the end-of-file read below comes from dropping DTR and not
  // from the line's destruction.
  line->SetDtr(pc::DtrState::Off);
  char c;
  EXPECT_EQ(::read(far, &c, 1), 0) << "the far side sees the hang-up";
  EXPECT_TRUE(WaitFor([&] { return !line->CarrierDetect(); }));
  ::close(far);
}

// The lambda replaces the numeric parameter in the test names with Tcp or Unix.
INSTANTIATE_TEST_SUITE_P(Families, SocketLineTest, ::testing::Values(AF_INET, AF_UNIX),
                         [](const auto& info) { return info.param == AF_INET ? "Tcp" : "Unix"; });

// A plain TEST, so it runs once and not for each family.
TEST(SocketLineTest, ResetByThePeerIsCarrierLoss) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // One descriptor serves both directions. The line owns it, so the test closes only the other
  // end.
  FdLine line(pair[0], pair[0], FdOwnership::Owned);
  ::close(pair[1]);
  // Writes into a closed peer fail with EPIPE: the line must take it as loss, not die.
  TransmitAll(line, "xyz");
  EXPECT_TRUE(WaitFor([&] { return !line.CarrierDetect(); }));
}

TEST(SocketLineTest, APeerThatStopsReadingHoldsBytesBackWithoutLosingAny) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
  FdLine line(pair[0], pair[0], FdOwnership::Owned);
  std::string sent;
  // Fills the socket through the line until it reports not ready. The bound of 1 << 24, or
  // 16,777,216 bytes, ends the loop if that never happens. The repeating alphabet makes a lost or
  // swapped byte visible in the comparison.
  for (int i = 0; i < (1 << 24) && line.TransmitReady(); ++i) {
    sent.push_back(static_cast<char>('a' + i % 26));
    line.Transmit(static_cast<std::uint8_t>(sent.back()));
  }
  ASSERT_FALSE(line.TransmitReady()) << "the socket buffer never filled";
  EXPECT_TRUE(line.CarrierDetect()) << "a full buffer is not a lost caller";
  // Reading at the far end makes room again, so the line has to become ready without being
  // reopened.
  std::string got = ReadFd(pair[1], sent.size());
  EXPECT_TRUE(line.TransmitReady());
  EXPECT_EQ(got.size(), sent.size());
  // Compared as a bool, so that a mismatch does not print two very long strings.
  EXPECT_TRUE(got == sent) << "bytes lost or reordered";
  ::close(pair[1]);
}

TEST(SocketLineTest, AByteRefusedForNowIsStillOnItsWayUntilTheDescriptorTakesIt) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
  FdLine line(pair[0], pair[0], FdOwnership::Owned);
  EXPECT_TRUE(line.TransmitDrained()) << "nothing sent yet";
  // Fill the socket behind the line's back, so that its next byte meets EAGAIN.
  std::size_t filled = 0;
  // These bytes go straight to the descriptor, so the line knows nothing of them. MSG_DONTWAIT
  // makes the full socket fail the call instead of blocking it, and filled counts exactly what was
  // accepted.
  for (int i = 0; i < (1 << 24) && ::send(pair[0], "f", 1, MSG_DONTWAIT) == 1; ++i) ++filled;
  ASSERT_GT(filled, 0u);
  // The line must keep this byte itself, since the socket has no room for it. Refusal for lack of
  // room is not carrier loss either.
  line.Transmit('!');
  EXPECT_FALSE(line.TransmitDrained()) << "the refused byte is still to be sent";
  EXPECT_TRUE(line.CarrierDetect());

  std::string got = ReadFd(pair[1], filled);
  ASSERT_EQ(got.size(), filled);
  EXPECT_TRUE(WaitFor([&] { return line.TransmitDrained(); }));
  EXPECT_EQ(ReadFd(pair[1], 1), "!") << "the held byte is sent, not dropped";
  ::close(pair[1]);
}

TEST(PtyLineTest, RawModeForTheRunAndEioIsCarrierLoss) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  // The terminal has to start in canonical mode, or finding it raw later would prove nothing.
  ASSERT_TRUE(before.c_lflag & ICANON);
  const speed_t speed = cfgetospeed(&before);
  char name[64];
  ASSERT_EQ(::ttyname_r(slave, name, sizeof name), 0);
  {
    std::string error;
    auto line = OpenLine(*ParseLineSpec(std::string("tty:") + name), error);
    ASSERT_TRUE(line) << error;
    termios during{};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO)) << "raw while the line is held";
    EXPECT_EQ(cfgetospeed(&during), speed) << "the speed stays";

    // Canonical mode would hold these bytes back until a line end, and input translation could
    // turn the CR into LF. Raw mode delivers all three as they are.
    ASSERT_EQ(::write(master, "a\rb", 3), 3);
    EXPECT_EQ(ReceiveBytes(*line, 3), "a\rb") << "no line editing, no CR translation";
    EXPECT_TRUE(line->CarrierDetect()) << "a pty has no modem lines: carrier on";
    TransmitAll(*line, "ok\n");
    // With output processing the far side could see CR LF here instead of the single LF.
    EXPECT_EQ(ReadFd(master, 3), "ok\n") << "no output processing";
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  // The line was destroyed at the end of the block. The test's own slave descriptor is still open,
  // so the settings can be read after that.
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "settings given back";
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);

  ::close(slave);
  ::close(master);
}

// The signals are raised in a forked child, because the last one has to end its process. Each
// wrong turn there has its own exit code, which the status in the failure message shows.
TEST(PtyLineTest, HangUpNeverEndsTheProcessAndASecondTerminationGivesTheSettingsBack) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  char name[64];
  ASSERT_EQ(::ttyname_r(slave, name, sizeof name), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    auto line = OpenLine(*ParseLineSpec(std::string("tty:") + name), error);
    termios during{};
    // Raw mode must be in force before the signals come, or the settings found by the parent at
    // the end would show nothing.
    if (!line || ::tcgetattr(slave, &during) != 0 || (during.c_lflag & ICANON)) ::_exit(3);
    ::raise(SIGHUP);
    // The default action of SIGHUP would already have ended the child, so reaching this line is
    // part of the check.
    if (dos::TerminationRequested()) ::_exit(5);  // a hang-up is no request to stop
    ::raise(SIGTERM);
    if (!dos::TerminationRequested()) ::_exit(6);  // the first one only asks
    ::raise(SIGTERM);
    ::_exit(4);  // not reached: the second one ends the process
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the second SIGTERM ends the process, status " << status;
  // The child must die of the signal itself and not exit with a code, so that its parent can see
  // why it ended.
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // A process ended by a signal runs no destructors, so the settings must have been restored on
  // the way through the signal handling. The pty is shared across the fork, which lets the parent
  // see it.
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag) << "settings given back";
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  ::close(slave);
  ::close(master);
}

TEST(PtyLineTest, EitherSideClosingIsCarrierLoss) {
  // The slave reads end-of-file once the master is gone; the master reads EIO once the
  // slave is gone.
  for (bool line_on_master : {false, true}) {
    SCOPED_TRACE(line_on_master ? "line on the master" : "line on the slave");
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The line owns whichever side it was given; the loop closes the other one.
    const int ours = line_on_master ? master : slave;
    FdLine line(ours, ours, FdOwnership::Owned);
    EXPECT_TRUE(line.CarrierDetect());
    ::close(line_on_master ? slave : master);
    EXPECT_TRUE(WaitFor([&] { return !line.CarrierDetect(); }));
    // Sending after the loss must neither block nor raise an error on either side of the pty.
    TransmitAll(line, "x");
  }
}

TEST(LineEnvironmentTest, AttachesLinesAndStdioTakesStdout) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // One setting of each kind: a borrowed descriptor, stdio, a text that does not parse, and a
  // well-formed address that cannot be reached. The last two must not keep the first two from
  // being attached.
  const std::map<std::string, std::string, std::less<>> env = {
      {"KELVANE_COM1", "fd:" + std::to_string(pair[0])},
      {"KELVANE_COM2", "stdio"},
      {"KELVANE_COM3", "bogus"},
      {"KELVANE_COM4", "unix:/nonexistent/kelvane.sock"},
  };
  pc::IoBus bus;
  const HostLines lines = AttachLinesFromEnvironment(bus, [&](std::string_view name) {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  // COM2 uses stdout for its bytes, so the screen must not be written there as well.
  EXPECT_FALSE(lines.mirror_screen_to_stdout);
  // Errors come in port order, and the two working ports add none.
  ASSERT_EQ(lines.errors.size(), 2u);
  EXPECT_EQ(lines.errors[0].com_number, 3);
  EXPECT_EQ(lines.errors[0].setting, "KELVANE_COM3=bogus");
  EXPECT_EQ(lines.errors[1].com_number, 4);
  EXPECT_EQ(lines.errors[1].Text(),
            "KELVANE_COM4=unix:/nonexistent/kelvane.sock: No such file or directory");
  // Base + 6 is the modem status register, and its bit 7 (0x80) is carrier detect.
  EXPECT_EQ(bus.inportb(0x3F8 + 6) & 0x80, 0x80) << "COM1: a UART with carrier";
  // Base + 1 is the interrupt enable register. A UART keeps its upper four bits at zero, so it
  // cannot read 0xFF, which is what an empty port gives.
  EXPECT_NE(bus.inportb(0x2F8 + 1), 0xFF) << "COM2: a UART";
  EXPECT_EQ(bus.inportb(0x3E8 + 1), 0xFF) << "COM3: malformed, no UART";
  EXPECT_EQ(bus.inportb(0x2E8 + 1), 0xFF) << "COM4: cannot connect, no UART";

  // Through the UART: a byte from the far side reaches the receive buffer.
  ASSERT_EQ(::write(pair[1], "Q", 1), 1);
  // Base + 5 is the line status register, whose bit 0 says that a byte is waiting. Reading the
  // base port then takes that byte.
  ASSERT_TRUE(WaitFor([&] { return (bus.inportb(0x3F8 + 5) & 0x01) != 0; }));
  EXPECT_EQ(bus.inportb(0x3F8), 'Q');
  ::close(pair[1]);
  EXPECT_TRUE(WaitFor([&] { return (bus.inportb(0x3F8 + 6) & 0x80) == 0; })) << "EOF drops DCD";
  ::close(pair[0]);  // borrowed: the line left it open
}

TEST(LineEnvironmentTest, ALineThatCannotBeOpenedSaysWhichSettingAndWhy) {
  std::string refused;
  {
    Listener gone(AF_INET);  // bound to a free loopback port, then closed: connect is refused
    refused = gone.Setting();
  }
  // The directory exists and ttyS9 in it does not, so the reason reported is about the device file
  // itself.
  char dir_template[] = "/tmp/kelvane-line-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  // Duplicating and closing gives a descriptor number that was valid a moment ago and is not open
  // now.
  const int closed_fd = ::dup(0);
  ::close(closed_fd);
  struct Row {
    std::string value;
    std::string reason;
  };
  const Row rows[] = {
      {refused, "Connection refused"},
      {"tty:" + dir + "/ttyS9", "No such file or directory"},
      {"fd:" + std::to_string(closed_fd), "Bad file descriptor"},
  };
  for (const Row& row : rows) {
    pc::IoBus bus;
    // Only COM2 has a setting. The unset ports must stay silent, which is why exactly one error is
    // expected.
    const HostLines lines = AttachLinesFromEnvironment(bus, [&](std::string_view name) {
      return name == "KELVANE_COM2" ? std::optional<std::string>(row.value) : std::nullopt;
    });
    ASSERT_EQ(lines.errors.size(), 1u) << row.value;
    EXPECT_EQ(lines.errors[0].com_number, 2) << row.value;
    // The setting is reported as name=value, the form in which a user would have written it.
    EXPECT_EQ(lines.errors[0].setting, "KELVANE_COM2=" + row.value);
    EXPECT_EQ(lines.errors[0].reason, row.reason) << row.value;
    EXPECT_EQ(bus.inportb(0x2F8 + 1), 0xFF) << row.value << ": no UART";
  }
  ::rmdir(dir.c_str());
}

// With no line claiming stdout the screen may be mirrored there, and an unset variable counts as
// no line, not as an error.
TEST(LineEnvironmentTest, NoSettingMeansNoUartAndTheScreenStaysOnStdout) {
  pc::IoBus bus;
  const HostLines lines =
      AttachLinesFromEnvironment(bus, [](std::string_view) { return std::nullopt; });
  EXPECT_TRUE(lines.mirror_screen_to_stdout);
  EXPECT_TRUE(lines.errors.empty());
  // Every COM port must read as empty, not just the first.
  for (std::uint16_t base : pc::kComBase) EXPECT_EQ(bus.inportb(base + 1), 0xFF) << base;
}

}  // namespace
}  // namespace kelvane::host
