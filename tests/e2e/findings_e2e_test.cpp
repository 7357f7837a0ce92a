// What a SysOp learns without rerunning ClamAV by hand: the signature and the member in the
// note beside each copy put out of the file area, the run's line in the system log (read here
// through a datagram socket of the test's own), and `kelvn690 --list-held` over VirusDir,
// BadCrcDir and the hold directory. The real stand-ins and ClamAV, with a test database.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/made_files.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSignature = "Kelvane.Test.EICAR.UNOFFICIAL";

// A unix datagram socket bound where the scanner is told to send its journal line.
class LogSocket {
 public:
  explicit LogSocket(std::string path) : path_(std::move(path)) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~LogSocket() {
    close(fd_);
    unlink(path_.c_str());
  }
  LogSocket(const LogSocket&) = delete;
  LogSocket& operator=(const LogSocket&) = delete;

  bool bound() const { return bound_; }
  const std::string& path() const { return path_; }

  // Every datagram that has arrived; the sender has ended, so nothing more is on its way.
  std::vector<std::string> Received() const {
    std::vector<std::string> lines;
    char buffer[8192];
    for (;;) {
      const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0) break;
      lines.emplace_back(buffer, static_cast<std::size_t>(got));
    }
    return lines;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

class FindingsTest : public ::testing::Test {
 protected:
  FindingsTest() : drive("TW"), tree(drive.Root()), log_socket(drive.HostPath("LOG.SCK", 'W')) {
    tree.dir_entries = {{"GAMES   .ZIP", "Some games", 99},
                        {"BROKEN  .ZIP", "A broken one", 99},
                        {"NOTES   .TXT", "Some notes", 99}};
    tree.Write();
    drive.WriteFile("KELVANE/DB/KELVANE.HDB", EicarHdbLine());
  }

  // GAMES.ZIP holding EICAR.COM, packed by the host's zip.
  void WriteInfectedZip() {
    const fs::path pack = fs::path(drive.Root('W')) / "PACK";
    fs::create_directories(pack);
    WriteHostFile((pack / "EICAR.COM").string(), EicarTestFile());
    ASSERT_EQ(RunHostTool("zip", {"-q", "-j", "GAMES.ZIP", "EICAR.COM"}, pack.string()), 0);
    fs::copy_file(pack / "GAMES.ZIP", drive.HostPath("UP/GAMES.ZIP"));
  }

  // BROKEN.ZIP: a stored ZIP with one byte of its member changed, so its CRC does not match.
  void WriteDamagedZip() {
    std::string zip = MakeStoredZip({{"README.TXT", NoisyText(2000, 5)}});
    zip[500] = static_cast<char>(zip[500] ^ 0x55);
    drive.WriteFile("UP/BROKEN.ZIP", zip);
  }

  int Scan(const std::string& upload, const std::vector<std::string>& settings = {}) {
    ChildRun run = ScannerWithStandIns(drive, upload);
    run.env.push_back("KELVANE_SYSLOG_SOCKET=" + log_socket.path());
    for (const std::string& setting : settings) {
      // A setting given here takes the place of the default one of that name.
      const std::string name = setting.substr(0, setting.find('=') + 1);
      std::erase_if(run.env, [&](const std::string& old) { return old.rfind(name, 0) == 0; });
      run.env.push_back(setting);
    }
    return RunChild(run);
  }

  // `kelvn690 --list-held` as the SysOp runs it in the scanner's directory; its stdout.
  int ListHeld(std::string& out) {
    const std::string out_path = drive.HostPath("LIST.OUT", 'W');
    const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ChildRun child = ScannerWithStandIns(drive, "");
    child.args = {"--list-held"};
    child.stdio_fd = fd;
    const int code = RunChild(child);
    close(fd);
    out = ReadHostFile(out_path);
    return code;
  }

  std::string Evidence() const { return StandInRunEvidence(drive, tree); }

  TempDrive drive;
  BbsTree tree;
  LogSocket log_socket;
};

TEST_F(FindingsTest, AVirusIsNamedWithItsMemberInTheNoteAndInTheJournalLine) {
  ASSERT_TRUE(log_socket.bound());
  WriteInfectedZip();
  ASSERT_FALSE(HasFailure());
  const std::string log_before = tree.ReadFile("BBS/GFILES/SYSOP.LOG");

  ASSERT_EQ(Scan("GAMES.ZIP"), 24) << Evidence();

  const std::string note = drive.ReadFile("VIRUS/GAMES.ZIP.KVH");
  EXPECT_EQ(note.rfind("Kelvane held upload\r\n", 0), 0u) << note;
  for (const std::string& line : std::vector<std::string>{
           "Upload directory: C:\\UP\\", "User: 1", "Uploaded as: GAMES.ZIP", "Kind: virus",
           "Found: " + std::string(kSignature) + " in EICAR.COM"}) {
    EXPECT_NE(note.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << note;
  }
  // The log's own lines are as they always were: no finding is added to them.
  EXPECT_EQ(tree.ReadFile("BBS/GFILES/SYSOP.LOG").find(kSignature, log_before.size()),
            std::string::npos);

  const std::vector<std::string> lines = log_socket.Received();
  ASSERT_EQ(lines.size(), 1u) << Evidence();
  const std::string& line = lines[0];
  // LOG_USER with LOG_WARNING, the ident and a pid.
  EXPECT_EQ(line.rfind("<12>kelvn690[", 0), 0u) << line;
  for (const std::string& part :
       std::vector<std::string>{"]: upload C:\\UP\\GAMES.ZIP, user 1: virus, found ",
                                std::string(kSignature) + " in EICAR.COM",
                                "; moved to VirusDir C:\\VIRUS\\GAMES.ZIP; exit code 24"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
  }
  EXPECT_EQ(line.back(), '4') << "one line, nothing after the exit code: " << line;
}

TEST_F(FindingsTest, WithTheJournalSwitchedOffNothingIsSentAndTheRunIsTheSame) {
  ASSERT_TRUE(log_socket.bound());
  WriteInfectedZip();
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(Scan("GAMES.ZIP", {"KELVANE_SYSLOG=0"}), 24) << Evidence();
  EXPECT_TRUE(drive.Exists("VIRUS/GAMES.ZIP.KVH"));
  EXPECT_TRUE(log_socket.Received().empty());
}

TEST_F(FindingsTest, ASocketNobodyReadsNeverHoldsUpOrFailsTheRun) {
  // The socket's path names a plain file, and then nothing at all.
  drive.WriteFile("NOT-A-SOCKET", "x");
  drive.WriteFile("UP/NOTES.TXT", "plain notes");
  EXPECT_EQ(Scan("NOTES.TXT", {"KELVANE_SYSLOG_SOCKET=" + drive.HostPath("NOT-A-SOCKET")}), 0)
      << Evidence();
  drive.WriteFile("UP/NOTES.TXT", "plain notes");
  EXPECT_EQ(Scan("NOTES.TXT", {"KELVANE_SYSLOG_SOCKET=" + drive.HostPath("MISSING/LOG")}), 0)
      << Evidence();
  EXPECT_EQ(drive.ReadFile("UP/NOTES.TXT"), "plain notes");
}

TEST_F(FindingsTest, ListHeldShowsTheInfectedTheDamagedAndTheUnverifiedWithTheirNotes) {
  WriteInfectedZip();
  WriteDamagedZip();
  drive.WriteFile("UP/NOTES.TXT", "plain notes");
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(Scan("GAMES.ZIP"), 24) << Evidence();
  ASSERT_NE(Scan("BROKEN.ZIP"), 3) << Evidence();
  ASSERT_TRUE(drive.Exists("BAD-CRC/BROKEN.ZIP")) << Evidence();
  // No signatures where SCAN.EXE looks: no verdict, the upload is held.
  ASSERT_EQ(Scan("NOTES.TXT", {"KELVANE_CLAMAV_DB=" + drive.HostPath("NO-DB", 'W')}), 3)
      << Evidence();
  // A file the SysOp put there himself has no note.
  drive.WriteFile("VIRUS/OLD.ZIP", "older");

  const std::vector<std::string> journal = log_socket.Received();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_NE(journal[1].find("]: upload C:\\UP\\BROKEN.ZIP, user 1: damaged; moved to BadCrcDir "
                            "C:\\BAD-CRC\\BROKEN.ZIP; exit code "),
            std::string::npos)
      << journal[1];
  EXPECT_EQ(journal[1].rfind("<13>", 0), 0u) << journal[1];
  EXPECT_NE(journal[2].find("]: upload C:\\UP\\NOTES.TXT, user 1: unverified; moved to the hold "
                            "directory C:\\KELVANE\\HOLD\\NOTES.TXT; exit code 3"),
            std::string::npos)
      << journal[2];

  std::string out;
  EXPECT_EQ(ListHeld(out), 0) << out;
  const std::string c_root = fs::path(drive.Root()).string();
  for (const std::string& line : std::vector<std::string>{
           "VirusDir C:\\VIRUS (" + c_root + "/VIRUS):",
           "  C:\\VIRUS\\GAMES.ZIP (" +
               std::to_string(fs::file_size(drive.HostPath("VIRUS/GAMES.ZIP"))) + " bytes)",
           "    time ",
           ", area C:\\UP\\ (DIR file C:\\UP\\DIR1), user 1, uploaded as GAMES.ZIP",
           "    kind: virus",
           "    found: " + std::string(kSignature) + " in EICAR.COM",
           "  C:\\VIRUS\\OLD.ZIP (5 bytes): no note",
           "BadCrcDir C:\\BAD-CRC (" + c_root + "/BAD-CRC):",
           "  C:\\BAD-CRC\\BROKEN.ZIP (",
           ", area C:\\UP\\ (DIR file C:\\UP\\DIR1), user 1, uploaded as BROKEN.ZIP",
           "    kind: damaged",
           "Hold directory C:\\KELVANE\\HOLD (" + c_root + "/KELVANE/HOLD):",
           "  C:\\KELVANE\\HOLD\\NOTES.TXT (11 bytes)",
           "    kind: unverified",
           "    reason: Virus scan: SCAN.EXE returned 2, which is no verdict",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  // The notes are shown with their files, never as files of their own.
  EXPECT_EQ(out.find(".KVH"), std::string::npos) << out;
}

}  // namespace
}  // namespace kelvane::test
