// Whole runs of build/kelvn690 with a caller on COM1: a test caller on a loopback TCP socket or
// on the master side of a pty reads what the scanner sends and answers its cursor-position
// request, stays silent, or hangs up.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

constexpr std::size_t kScreenBytes = 4000;
const std::string kCursorRequest = "\x1b[6n";
const std::string kCursorReport = "\x1b[24;80R";
const std::string kNoviriClr = "\x1b[32mCLEAN, in colour\r\n";
const std::string kNoviriMsg = "CLEAN, plain\r\n";

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A pty pair; the slave is held open by the test as well, so that the master never reads a
// hang-up while the scanner opens and closes its side.
struct PtyPair {
  Fd master;
  Fd slave;
  std::string slave_name;
};

bool OpenPtyPair(PtyPair& pty) {
  pty.master = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (pty.master.get() < 0 || ::grantpt(pty.master.get()) != 0 ||
      ::unlockpt(pty.master.get()) != 0) {
    return false;
  }
  char name[128];
  if (::ptsname_r(pty.master.get(), name, sizeof name) != 0) return false;
  pty.slave_name = name;
  pty.slave = Fd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  return pty.slave.get() >= 0;
}

// What the caller sees of ShowCallerBanner, byte for byte in CP437; `white` and `cyan` are
// the colour sequences of an ANSI caller, empty for the others.
std::string Banner(const std::string& white, const std::string& cyan) {
  const std::string blanks5(5, ' ');
  const std::string rule(70, '\xCD');
  return "\r\n\r\n\r\n\r\n" + white + "\r\n" + blanks5 + "\xC9" + rule + "\xBB\r\n" + blanks5 +
         "\xBA " + std::string(12, '\xB0') + "    Kelvane Version 6.90 Standard 05/10/92    " +
         std::string(10, '\xB0') + " \xBA\r\n" + blanks5 + "\xBA " + std::string(12, '\xB0') +
         std::string(46, '-') + std::string(10, '\xB0') + " \xBA\r\n" + blanks5 + "\xC8" + rule +
         "\xBC\r\n" + cyan + std::string(15, ' ') +
         "- Now \"Multi-Tasker\" and \"Multi-Node\" Compatible -\r\n\r\n";
}

enum class Reply { kCursorReport, kNothing };
enum class AfterBanner { kStays, kHangsUp };

// The far end of the line: a thread that collects every byte, answers each cursor-position
// request as told, and hangs up once the banner is through when told so.
class TestCaller {
 public:
  TestCaller(Reply reply, AfterBanner after) : reply_(reply), after_(after) {}
  ~TestCaller() { Finish(); }
  TestCaller(const TestCaller&) = delete;
  TestCaller& operator=(const TestCaller&) = delete;

  // Accepts one connection on `listener`, then talks on it (and closes it at the end).
  void AnswerTcp(int listener) {
    thread_ = std::thread([this, listener] {
      pollfd p{listener, POLLIN, 0};
      while (!stop_ && ::poll(&p, 1, 20) == 0) {
      }
      if (stop_) return;
      Fd connection(::accept(listener, nullptr, nullptr));
      if (connection.get() >= 0) Talk(connection);
    });
  }

  // Talks on `fd` (a pty master), which it takes over and closes at the end.
  void AnswerOn(int fd) {
    thread_ = std::thread([this, fd] {
      Fd master(fd);
      Talk(master);
    });
  }

  // Ends the conversation after the scanner has exited; returns everything received.
  std::string Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void Talk(Fd& connection) {
    while (!stop_) {
      if (!Step(connection.get())) return;
      if (after_ == AfterBanner::kHangsUp &&
          received_.find("Compatible -\r\n\r\n") != std::string::npos) {
        connection.Reset();
        return;
      }
    }
    while (Step(connection.get(), 0)) {
    }
  }

  // Reads what has arrived within `wait_ms`; false at EOF, an error or nothing more to read
  // once stopping.
  bool Step(int fd, int wait_ms = 20) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready == 0) return wait_ms != 0;
    if (ready < 0) return errno == EINTR;
    char chunk[512];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    received_.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t at = received_.find(kCursorRequest, search_from_); at != std::string::npos;
         at = received_.find(kCursorRequest, search_from_)) {
      search_from_ = at + kCursorRequest.size();
      if (reply_ == Reply::kCursorReport) {
        if (::write(fd, kCursorReport.data(), kCursorReport.size()) < 0) return false;
      }
    }
    return true;
  }

  Reply reply_;
  AfterBanner after_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::string received_;  // only touched by the thread until Finish has joined it
  std::size_t search_from_ = 0;
};

// The port field of the status screen (row 14, columns 59..78) in every screen of the log.
std::vector<std::string> PortFields(const std::string& screen_log) {
  std::vector<std::string> fields;
  for (std::size_t frame = 0; frame + kScreenBytes <= screen_log.size(); frame += kScreenBytes) {
    std::string field;
    for (int col = 59; col <= 78; ++col) {
      field += screen_log[frame + static_cast<std::size_t>((13 * 80 + col - 1) * 2)];
    }
    field.erase(field.find_last_not_of(' ') + 1);
    fields.push_back(field);
  }
  return fields;
}

std::string Printable(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n' || (byte >= 0x20 && byte < 0x7F)) {
      text += c;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      text += std::string("<") + kHex[byte >> 4] + kHex[byte & 15] + ">";
    }
  }
  return text;
}

class CallerLineTest : public ::testing::Test {
 protected:
  CallerLineTest() : tree(drive.Root()) {
    tree.dir_entries = {{"NOTES   .TXT", "Meeting notes", 1}};
    tree.Write();
    tree.WriteFile("UP/NOTES.TXT", "notes\r\n");
    tree.WriteFile("BIN/SCAN.EXE", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(drive.HostPath("BIN/SCAN.EXE"), std::filesystem::perms::owner_all);
    // The clean verdict's text file, in both forms, so the caller shows which one was chosen.
    tree.WriteFile("KELVANE/NOVIRI.CLR", kNoviriClr);
    tree.WriteFile("KELVANE/NOVIRI.MSG", kNoviriMsg);
  }

  // A remote call at 2400 on COM1, the line given by `com1`; `stdio_fd`, when set, becomes
  // the scanner's stdin and stdout, `stderr_fd` its stderr.
  int Scan(const std::string& com1, int stdio_fd = -1, int stderr_fd = -1) {
    return RunChild({KELVANE_BUILD_DIR "/kelvn690",
                     {"2400", "1", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"},
                     {"KELVANE_DRIVES=" + drive.DrivesSpec(),
                      "KELVANE_SCREEN_LOG=" + drive.HostPath("SCREEN.LOG"), "KELVANE_PATH=C:\\BIN",
                      "PATH=/usr/bin:/bin", "KELVANE_COM1=" + com1},
                     drive.HostPath("KELVANE"),
                     stdio_fd,
                     stderr_fd});
  }

  // A remote call whose line is a loopback connection to `caller`; the scanner's exit code, or
  // -1 when no listening socket could be had.
  int ScanOverTcp(TestCaller& caller) {
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return -1;
    }
    caller.AnswerTcp(listener.get());
    const int code = Scan("tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    caller.Finish();  // before the listener closes under its thread
    return code;
  }

  std::string LastPortField() const {
    // The screen log ends with the cleared screen; the last status screen comes before it.
    const std::vector<std::string> fields = PortFields(drive.ReadFile("SCREEN.LOG"));
    for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
      if (!field->empty()) return *field;
    }
    return "";
  }

  bool RanCompletely() const {
    return tree.ReadFile("BBS/GFILES/SYSOP.LOG").find("Kelvane ran completely without errors") !=
           std::string::npos;
  }

  std::string Evidence(const std::string& received) const {
    return "CALLER RECEIVED:\n" + Printable(received) + "\nSYSOP.LOG:\n" +
           tree.ReadFile("BBS/GFILES/SYSOP.LOG") + "\nKELVANE.ERR:\n" +
           tree.ReadFile("KELVANE/KELVANE.ERR") + "\n" +
           ScreensAsText(drive.ReadFile("SCREEN.LOG"));
  }

  TempDrive drive;
  BbsTree tree;
};

struct TcpCase {
  std::string name;
  Reply reply;
  AfterBanner after;
  std::string detection;   // what DetectRemoteAnsi sends
  bool ansi;               // the banner and the verdict carry colour sequences
  std::string text_file;   // NOVIRI's contents as received ("" = not looked at)
  std::string port_field;  // the port field of the last status screen
};

// Names the row in a failure message instead of dumping its bytes.
void PrintTo(const TcpCase& c, std::ostream* os) {
  *os << c.name;
}

class CallerOverTcpTest : public CallerLineTest, public ::testing::WithParamInterface<TcpCase> {};

TEST_P(CallerOverTcpTest, ReceivesTheCommentaryAndTheRunEndsNormally) {
  const TcpCase& c = GetParam();
  TestCaller caller(c.reply, c.after);
  const int code = ScanOverTcp(caller);
  const std::string received = caller.Finish();

  EXPECT_EQ(code, 0) << Evidence(received);
  EXPECT_TRUE(RanCompletely()) << Evidence(received);
  EXPECT_EQ(LastPortField(), c.port_field) << Evidence(received);

  const std::string white = c.ansi ? "\x1b[37m" : "";
  const std::string banner = Banner(white, c.ansi ? "\x1b[36m" : "");
  const std::size_t detection_at = received.find(c.detection);
  const std::size_t banner_at = received.find(banner);
  ASSERT_NE(detection_at, std::string::npos) << Evidence(received);
  ASSERT_NE(banner_at, std::string::npos) << Evidence(received);
  EXPECT_LT(detection_at, banner_at) << Evidence(received);
  if (!c.text_file.empty()) {
    const std::string verdict = std::string(c.ansi ? "\x1b[34m" : "") +
                                "No Virus was detected in - " + white + "NOTES.TXT\r\n";
    EXPECT_NE(received.find(verdict), std::string::npos) << Evidence(received);
    EXPECT_NE(received.find(c.text_file + "\r\n\r\n"), std::string::npos) << Evidence(received);
  }
  if (!c.ansi) {
    // Nothing but the cursor-position requests may carry an escape to a plain terminal.
    std::string rest = received;
    for (std::size_t at = rest.find(kCursorRequest); at != std::string::npos;
         at = rest.find(kCursorRequest)) {
      rest.erase(at, kCursorRequest.size());
    }
    EXPECT_EQ(rest.find('\x1b'), std::string::npos) << Evidence(received);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Callers, CallerOverTcpTest,
    ::testing::Values(TcpCase{"AnsiTerminal", Reply::kCursorReport, AfterBanner::kStays,
                              "\x1b[31mRemote Ansi Detected", true, kNoviriClr, "[>COM1<]"},
                      TcpCase{"SilentTerminal", Reply::kNothing, AfterBanner::kStays,
                              "No Ansi Detected", false, kNoviriMsg, "[>COM1<]"},
                      TcpCase{"HangsUpAfterTheBanner", Reply::kCursorReport, AfterBanner::kHangsUp,
                              "\x1b[31mRemote Ansi Detected", true, "", "[>Carrier Lost<]"}),
    [](const ::testing::TestParamInfo<TcpCase>& info) { return info.param.name; });

TEST_F(CallerLineTest, AVirusRunSaysGoodbyeAndDropsTheLineBeforeTheModemCommand) {
  tree.WriteFile("BIN/SCAN.EXE", "#!/bin/sh\nexit 1\n");
  tree.WriteFile("KELVANE/YESVIRI.CLR", "INFECTED, in colour\r\n");
  TestCaller caller(Reply::kCursorReport, AfterBanner::kStays);

  const int code = ScanOverTcp(caller);
  const std::string received = caller.Finish();

  EXPECT_EQ(code, 24) << Evidence(received);
  EXPECT_NE(received.find("INFECTED, in colour\r\n\r\n\r\n"), std::string::npos)
      << Evidence(received);
  // Dropping DTR shuts the socket, so the "ATM0H1" that follows goes nowhere.
  const std::string goodbye = "\a\a\a\a\x1b[37m" + tree.config.BoardName.str() +
                              "'s system will now reboot...\x1b[31m Bye!\r\n";
  EXPECT_TRUE(received.size() >= goodbye.size() &&
              received.compare(received.size() - goodbye.size(), goodbye.size(), goodbye) == 0)
      << Evidence(received);
}

TEST_F(CallerLineTest, ACallerOnAPtyGetsTheSameAndTheTerminalIsGivenBack) {
  PtyPair pty;
  ASSERT_TRUE(OpenPtyPair(pty));
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave.get(), &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u) << "a fresh pty is cooked, so a line left raw shows";

  TestCaller caller(Reply::kCursorReport, AfterBanner::kStays);
  caller.AnswerOn(pty.master.Release());
  const int code = Scan("tty:" + pty.slave_name);
  // Read while the caller is still on: its hang-up at Finish leaves the slave unusable.
  termios after{};
  const int after_read = ::tcgetattr(pty.slave.get(), &after);
  const std::string received = caller.Finish();

  EXPECT_EQ(code, 0) << Evidence(received);
  EXPECT_TRUE(RanCompletely()) << Evidence(received);
  EXPECT_EQ(LastPortField(), "[>COM1<]") << Evidence(received);
  const std::size_t detection_at = received.find("\x1b[31mRemote Ansi Detected");
  // Exact CR LF pairs: the line is raw while the scanner owns it (no CR added, no echo).
  const std::size_t banner_at = received.find(Banner("\x1b[37m", "\x1b[36m"));
  ASSERT_NE(detection_at, std::string::npos) << Evidence(received);
  ASSERT_NE(banner_at, std::string::npos) << Evidence(received);
  EXPECT_LT(detection_at, banner_at) << Evidence(received);
  EXPECT_EQ(received.find(kCursorReport), std::string::npos) << "echoed\n" << Evidence(received);
  EXPECT_NE(received.find(kNoviriClr + "\r\n\r\n"), std::string::npos) << Evidence(received);

  ASSERT_EQ(after_read, 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
}

TEST_F(CallerLineTest, ACallerOnStdioGetsTheCommentaryAndNoneOfTheLocalScreen) {
  PtyPair pty;
  ASSERT_TRUE(OpenPtyPair(pty));

  // stdout is a terminal here, so only the stdio line keeps the status screen off it.
  TestCaller caller(Reply::kCursorReport, AfterBanner::kStays);
  caller.AnswerOn(pty.master.Release());
  const int code = Scan("stdio", pty.slave.get());
  const std::string received = caller.Finish();

  EXPECT_EQ(code, 0) << Evidence(received);
  EXPECT_TRUE(RanCompletely()) << Evidence(received);
  EXPECT_NE(received.find("\x1b[31mRemote Ansi Detected"), std::string::npos) << Evidence(received);
  EXPECT_NE(received.find(Banner("\x1b[37m", "\x1b[36m")), std::string::npos) << Evidence(received);
  // The mirror would draw the status screen's boxes in UTF-8 and its colours as SGR resets.
  EXPECT_EQ(received.find("\xE2\x95"), std::string::npos) << Evidence(received);
  EXPECT_EQ(received.find("\x1b[0;"), std::string::npos) << Evidence(received);
}

// A caller on a socket the BBS hands over (fd:0) who reads slowly once the verdict is in:
// the scanner's side has the smallest send buffer, so the end of the text file is still in
// the driver's ring and the UART when the run ends, and must be sent before the port goes.
TEST_F(CallerLineTest, ASlowReaderGetsTheWholeTextFileAndTheLinesAfterIt) {
  std::string noviri;
  for (int i = 1; i <= 8; ++i) {
    noviri += "Line " + std::to_string(i) + " of the clean verdict's text for a slow line.\r\n";
  }
  noviri += "...-OF-NOVIRI\r\n";
  tree.WriteFile("KELVANE/NOVIRI.MSG", noviri);

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Fd scanner_end(pair[0]);
  Fd caller_end(pair[1]);
  const int smallest = 1;  // the kernel raises it to its minimum
  ASSERT_EQ(::setsockopt(scanner_end.get(), SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest), 0);

  std::atomic<bool> scanner_done{false};
  std::string received;
  std::thread reader([&] {
    const std::string verdict = "No Virus was detected in - NOTES.TXT\r\n";
    for (;;) {
      pollfd p{caller_end.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, 20);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        if (scanner_done) return;
        continue;
      }
      const bool slow = received.find(verdict) != std::string::npos;
      char chunk[512];
      const ssize_t n = ::read(caller_end.get(), chunk, slow ? 1 : sizeof chunk);
      if (n <= 0) return;  // the scanner's end is closed and everything read
      received.append(chunk, static_cast<std::size_t>(n));
      if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  const int code = Scan("fd:0", scanner_end.get());
  scanner_end.Reset();  // the reader sees EOF once it has read what the scanner sent
  scanner_done = true;
  reader.join();

  EXPECT_EQ(code, 0) << Evidence(received);
  EXPECT_TRUE(RanCompletely()) << Evidence(received);
  EXPECT_NE(received.find("No Ansi Detected"), std::string::npos) << Evidence(received);
  const std::size_t text_at = received.find(noviri);
  ASSERT_NE(text_at, std::string::npos) << Evidence(received);
  EXPECT_EQ(received.substr(text_at), noviri + "\r\n\r\n")
      << "the text and the two empty lines after it, and nothing lost\n"
      << Evidence(received);
}

// A line that cannot be opened: the run goes on as one without hardware on the port, and the
// SysOp learns the setting and the host's reason on stderr and in KELVANE.ERR.
TEST_F(CallerLineTest, ALineThatCannotBeOpenedIsExplainedAndTheRunGoesOn) {
  std::string refused;
  {
    // A loopback port that was free a moment ago: nothing listens there now.
    Fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    refused = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  // The other kinds (a missing tty, a closed fd:) give their reasons the same way; the line
  // tests have them.
  struct Row {
    std::string setting;
    std::string reason;
  };
  const Row rows[] = {{refused, "Connection refused"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.setting);
    const std::string stderr_path = drive.HostPath("STDERR.TXT");
    Fd stderr_file(::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_GE(stderr_file.get(), 0);
    const int code = Scan(row.setting, -1, stderr_file.get());
    stderr_file.Reset();

    const std::string why = "KELVANE_COM1=" + row.setting + ": " + row.reason;
    EXPECT_EQ(drive.ReadFile("STDERR.TXT"), "kelvn690: " + why + "\n");
    const std::string errors = tree.ReadFile("KELVANE/KELVANE.ERR");
    EXPECT_NE(errors.find("[Error=2]  [KELVANE_COM1=" + row.setting + "] " + row.reason),
              std::string::npos)
        << errors;
    EXPECT_EQ(code, 0) << Evidence("");
    EXPECT_TRUE(RanCompletely()) << Evidence("");
    const std::string screens = ScreensAsText(drive.ReadFile("SCREEN.LOG"));
    EXPECT_NE(screens.find("No hardware found to support port#1"), std::string::npos);
    std::filesystem::remove(drive.HostPath("STDERR.TXT"));
  }
}

}  // namespace
}  // namespace kelvane::test
