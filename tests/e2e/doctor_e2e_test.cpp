// `kelvn690 --doctor` on a board's tree as the README sets it up, with the real stand-ins,
// Debian's tools and ClamAV on a test database: all OK on a sound tree, and on a tree broken in
// one place the line that says so. The one-line usage on a terminal.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sets NAME=value in an environment list, replacing an entry of that name.
void Setting(std::vector<std::string>& env, const std::string& entry) {
  const std::string name = entry.substr(0, entry.find('=') + 1);
  for (std::string& existing : env) {
    if (existing.rfind(name, 0) == 0) {
      existing = entry;
      return;
    }
  }
  env.push_back(entry);
}

// A board set up as the README says, with the scanner's environment as the batch file gives it.
struct DoctorBoard {
  DoctorBoard() : drive("TW"), tree(drive.Root()) {
    tree.config.VirusBulletin = true;
    env = ScannerWithStandIns(drive, "NONE").env;
  }

  // Writes the tree as the README's set-up leaves it: KELVANE's directory with its database,
  // TAG's files and TRASHCAN.FIL.
  void WriteTree() {
    tree.Write();
    drive.WriteFile("KELVANE/DB/KELVANE.HDB", EicarHdbLine());
    drive.WriteFile("BBS/GFILES/TRASHCAN.FIL", "");
  }

  // Runs the doctor in `cwd` (host path below C:, KELVANE unless told) and returns its exit
  // code; its stdout goes to `out`.
  int Doctor(std::string& out, const std::string& cwd = "KELVANE") {
    const std::string out_path = drive.HostPath("DOCTOR.OUT", 'W');
    const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ChildRun child{KELVANE_BUILD_DIR "/kelvn690", {"--doctor"}, env, drive.HostPath(cwd)};
    child.stdio_fd = fd;
    const int code = RunChild(child);
    close(fd);
    out = ReadHostFile(out_path);
    return code;
  }

  TempDrive drive;
  BbsTree tree;
  std::vector<std::string> env;
};

TEST(DoctorTest, SoundTreePassesEveryCheckAndKeepsTheTreeAsItWas) {
  DoctorBoard board;
  TempDrive& drive = board.drive;
  board.WriteTree();
  const std::map<std::string, std::string> before = drive.Tree();
  std::string out;
  EXPECT_EQ(board.Doctor(out), 0) << out;
  EXPECT_EQ(drive.Tree(), before) << "the doctor left something behind or changed a file";
  EXPECT_TRUE(drive.Tree("", 'T').empty()) << "staging left in TMPDIR";
  const std::vector<std::string> lines = Lines(out);
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("OK  ", 0), 0u) << line;
  for (const char* expected :
       {"OK  drive C: (",
        "OK  C:\\KELVANE\\KELVN690.DAT",
        "OK  STATUS.DAT in C:\\BBS",
        "OK  DOS PATH D:\\",
        "OK  PKUNZIP.EXE D:\\PKUNZIP.EXE over ",
        "OK  LHA.EXE D:\\LHA.EXE",
        "OK  PKXARC.COM D:\\PKXARC.COM",
        "OK  PAK.EXE D:\\PAK.EXE",
        "OK  ZOO.EXE D:\\ZOO.EXE",
        "OK  ARJ.EXE D:\\ARJ.EXE over ",
        "OK  SCAN.EXE D:\\SCAN.EXE over /usr/bin/clamscan",
        "OK  ClamAV: SCAN.EXE D:\\SCAN.EXE scanned a clean file clean with clamscan",
        "OK  log file C:\\BBS\\GFILES\\SYSOP.LOG",
        "OK  GFILES C:\\BBS\\GFILES (writable)",
        "OK  virus directory C:\\VIRUS",
        "OK  bad-CRC directory C:\\BAD-CRC",
        "OK  hold directory C:\\KELVANE\\HOLD",
        "OK  virus bulletin C:\\KELVANE\\VIRIUSER.BUL",
        "OK  TRASHCAN.FIL C:\\BBS\\GFILES\\TRASHCAN.FIL",
        "OK  caller's line: none set"}) {
    EXPECT_NE(out.find(expected), std::string::npos) << "no line " << expected << "\n" << out;
  }
}

// One thing broken per row; the first FAIL line must name it, and nothing of the tree but the
// error file a run would write may change.
struct BrokenCase {
  const char* name;
  std::function<void(DoctorBoard&)> breaks;
  std::string first_failure;
  const char* cwd = "KELVANE";
};

void Play(const BrokenCase& row) {
  DoctorBoard board;
  board.WriteTree();
  row.breaks(board);
  const std::map<std::string, std::string> before = board.drive.Tree();
  std::string out;
  EXPECT_EQ(board.Doctor(out, row.cwd), 1) << row.name << "\n" << out;
  std::map<std::string, std::string> after = board.drive.Tree();
  after.erase("KELVANE/KELVANE.ERR");
  EXPECT_EQ(after, before) << row.name << ": the doctor left something behind";
  std::string first;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("FAIL ", 0) == 0) {
      first = line;
      break;
    }
  }
  EXPECT_EQ(first.rfind(row.first_failure, 0), 0u)
      << row.name << ": first failure is \"" << first << "\"\n"
      << out;
}

// An unwritable directory: its mode for an ordinary user; root writes anywhere on a normal file
// system, so it gets sysfs, which takes no new file from anyone.
void MakeUnwritableQuarantine(DoctorBoard& test) {
  if (geteuid() != 0) {
    test.drive.MakeDir("VIRUS");
    fs::permissions(test.drive.HostPath("VIRUS"),
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read);
    return;
  }
  Setting(test.env, "KELVANE_DRIVES=" + test.drive.DrivesSpec() +
                        ";D=" KELVANE_BUILD_DIR "/dosbin;Q=/sys/kernel");
  test.tree.config.VirusDir = "Q:\\";
  test.tree.Write();
}

TEST(DoctorTest, EachBrokenPartIsTheFirstFailure) {
  const std::vector<BrokenCase> rows = {
      {"drive map that does not parse",
       [](DoctorBoard& t) { Setting(t.env, "KELVANE_DRIVES=C=relative/dir"); },
       "FAIL drive map KELVANE_DRIVES=C=relative/dir: not a drive map"},
      {"drive whose host directory is gone",
       [](DoctorBoard& t) {
         Setting(t.env, "KELVANE_DRIVES=" + t.drive.DrivesSpec() +
                            ";D=" KELVANE_BUILD_DIR "/dosbin;E=" + t.drive.HostPath("GONE"));
       },
       "FAIL drive E: ("},
      {"started outside the scanner's directory", [](DoctorBoard&) {},
       "FAIL KELVN690.DAT in C:\\BBS: not found", "BBS"},
      {"BBS path without STATUS.DAT",
       [](DoctorBoard& t) { fs::remove(t.drive.HostPath("BBS/STATUS.DAT")); },
       "FAIL STATUS.DAT in C:\\BBS: not found"},
      {"stand-in missing from the DOS PATH",
       [](DoctorBoard& t) {
         t.drive.MakeDir("DOSBIN");
         for (const auto& entry : fs::directory_iterator(KELVANE_BUILD_DIR "/dosbin")) {
           const std::string name = entry.path().filename().string();
           if (name == "ZOO.EXE") continue;
           fs::create_symlink(entry.path(), t.drive.HostPath("DOSBIN/" + name));
         }
         Setting(t.env, "KELVANE_PATH=C:\\DOSBIN");
       },
       "FAIL ZOO.EXE: not on the DOS PATH"},
      {"host tools not on the PATH",
       [](DoctorBoard& t) { Setting(t.env, "PATH=" + t.drive.HostPath("EMPTY")); },
       "FAIL PKUNZIP.EXE D:\\PKUNZIP.EXE: the host tool unzip, 7zz is not on the host PATH"},
      {"database that does not exist",
       [](DoctorBoard& t) {
         Setting(t.env, "KELVANE_CLAMAV_DB=" + t.drive.HostPath("KELVANE/DB/NONE.HDB"));
       },
       "FAIL ClamAV: no verdict on a clean file: no virus database at"},
      {"bulletin in a directory that does not exist",
       [](DoctorBoard& t) {
         t.tree.config.BulletinFile = "C:\\BBS\\KELVANE\\VIRIUSER.BUL";
         t.tree.Write();
       },
       "FAIL virus bulletin C:\\BBS\\KELVANE\\VIRIUSER.BUL: its directory C:\\BBS\\KELVANE does "
       "not exist"},
      {"relative GIF utility path",
       [](DoctorBoard& t) {
         t.tree.config.GifCompression = true;
         t.tree.config.GifUtility = "UTILS\\GIFLITE.EXE";
         t.tree.Write();
       },
       "FAIL GIF utility UTILS\\GIFLITE.EXE: not a full DOS path"},
      {"ZIP comment program that is not there",
       [](DoctorBoard& t) {
         t.tree.config.ZipComments = true;
         t.tree.config.ZipCommentProgram = "C:\\UTILS\\ZN.EXE";
         t.tree.Write();
       },
       "FAIL ZIP comment program C:\\UTILS\\ZN.EXE: no such program"},
      {"unwritable quarantine directory", MakeUnwritableQuarantine,
       std::string("FAIL virus directory ") + (geteuid() == 0 ? "Q:\\" : "C:\\VIRUS") +
           ": no file can be made there"},
      {"TRASHCAN.FIL missing",
       [](DoctorBoard& t) { fs::remove(t.drive.HostPath("BBS/GFILES/TRASHCAN.FIL")); },
       "FAIL TRASHCAN.FIL C:\\BBS\\GFILES\\TRASHCAN.FIL: not found"},
      {"caller's line that is no line",
       [](DoctorBoard& t) { Setting(t.env, "KELVANE_COM2=serial0"); },
       "FAIL caller's line KELVANE_COM2=serial0: not a line"},
  };
  for (const BrokenCase& row : rows) {
    SCOPED_TRACE(row.name);
    Play(row);
  }
}

// The bad-command screen is the emulated screen's; a SysOp at a terminal gets one line besides.
TEST(DoctorTest, UsageLineOnATerminalOnlyAndTheExitCodeStays) {
  DoctorBoard board;
  board.WriteTree();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-h"}}) {
    const std::string shown = args.empty() ? "no parameters" : args[0];
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    ChildRun child{KELVANE_BUILD_DIR "/kelvn690", args, board.env, board.drive.HostPath("KELVANE")};
    child.stderr_fd = slave;
    // 256 is what the program sets; the shell sees its low byte.
    EXPECT_EQ(RunChild(child), 0) << shown;
    close(slave);
    std::string seen;
    char buffer[512];
    pollfd ready{master, POLLIN, 0};
    while (poll(&ready, 1, 200) > 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    close(master);
    EXPECT_NE(seen.find("Usage: kelvn690 SPEED PORT USER UPLOAD-DIR FILE DIR-FILE"),
              std::string::npos)
        << shown << ": " << seen;

    const std::string err_path = board.drive.HostPath("STDERR.TXT", 'W');
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    child.stderr_fd = err;
    EXPECT_EQ(RunChild(child), 0) << shown;
    close(err);
    EXPECT_EQ(ReadHostFile(err_path).find("Usage:"), std::string::npos) << shown;
    EXPECT_NE(board.tree.ReadFile("KELVANE/KELVANE.ERR").find("InValid Command Line"),
              std::string::npos)
        << shown;
  }
}

}  // namespace
}  // namespace kelvane::test
