// Uploads made to get past the virus scan by what ClamAV skips or reads only in part: build/
// dosbin/SCAN.EXE over the real clamscan and a clamd of the test's own, with a database written
// here that knows EICAR by its hash and by its bytes at any offset. Each one must come out as a
// virus (exit code 1) or as no verdict (2) with a reason in the report file, never clean; the
// drive is the same afterwards, and nothing is left in the temporary directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/e2e/clamd_support.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;

// A body signature: the EICAR bytes at any offset of any file, as real signatures match.
std::string EicarNdbLine() {
  std::string hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const unsigned char c : EicarTestFile()) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return "Kelvane.Test.EICAR.Body:0:*:" + hex + "\n";
}

// What a file or directory is, to compare a tree before and after: big files by size and time,
// small ones by their bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      entries[path] = "<dir>";
      continue;
    }
    struct stat info {};
    lstat(entry.path().c_str(), &info);
    std::string what = std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) +
                       "." + std::to_string(info.st_mtim.tv_nsec) + " " +
                       std::to_string(info.st_mode);
    if (info.st_size < 1 << 20) what += " " + ReadHostFile(entry.path().string());
    entries[path] = what;
  }
  return entries;
}

// A file of `size` zero bytes that takes no room on disk, with the EICAR test file after them.
void SparseWithEicarAtEnd(const std::string& path, std::uint64_t size) {
  WriteHostFile(path, "");
  fs::resize_file(path, size);
  std::FILE* file = std::fopen(path.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  const std::string eicar = EicarTestFile();
  std::fwrite(eicar.data(), 1, eicar.size(), file);
  std::fclose(file);
}

// EICAR with noise after it: every packer compresses it, so no archive holds the EICAR bytes
// as they are and only ClamAV's unpacking can find them.
std::string PackedEicar() {
  return EicarTestFile() + NoisyText(4000, 7);
}

struct ScanRun {
  int status = -1;
  std::vector<std::string> report;  // the report file's lines
  std::string Evidence() const {
    std::string text = "exit status " + std::to_string(status) + ", report:\n";
    for (const std::string& line : report) text += "  " + line + "\n";
    return text;
  }
  bool Has(const std::string& line) const {
    for (const std::string& l : report) {
      if (l == line) return true;
    }
    return false;
  }
  bool HasPrefix(const std::string& prefix) const {
    for (const std::string& l : report) {
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
};

class ScanAttacksTest : public ::testing::Test {
 public:
  ScanAttacksTest() {
    drive_.WriteFile("DB/KELVANE.HDB", EicarHdbLine());
    drive_.WriteFile("DB/KELVANE.NDB", EicarNdbLine());
    drive_.MakeDir("UP/$VSCAN$");
    drive_.WriteFile("UP/$VSCAN$/README.TXT", "a clean member\r\n");
    drive_.WriteFile("UP/CLEAN.TXT", "nothing to see here\r\n");
  }

  // Host path of W:`name`, the workshop where the test packs its archives.
  std::string Work(const std::string& name) const { return drive_.HostPath(name, 'W'); }

  // Runs `tool` in the workshop; a failure when it does not succeed.
  void Pack(const std::string& tool, const std::vector<std::string>& args) {
    const int status = RunHostTool(tool, args, drive_.Root('W'));
    ASSERT_EQ(status, 0) << tool << " failed";
  }

  // Puts the workshop's `made` into the upload directory as `upload`.
  void Upload(const std::string& made, const std::string& upload) {
    fs::rename(Work(made), drive_.HostPath("UP/" + upload));
  }

  // SCAN.EXE as the scanner starts it, with `dos_paths` after its switches. The C: drive must
  // be the same afterwards and TMPDIR (T:) empty.
  ScanRun Scan(const std::vector<std::string>& dos_paths,
               const std::vector<std::string>& scanner_env) {
    const std::string report = Work("REPORT.TXT");
    std::error_code ec;
    fs::remove(report, ec);
    std::vector<std::string> env = {
        "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
        "KELVANE_DRIVES=" + drive_.DrivesSpec(),
        "TMPDIR=" + drive_.Root('T'),
        "KELVANE_TOOL_REPORT=" + report,
        // Never Debian's own daemon, whatever this machine runs.
        "KELVANE_CLAMD_CONF=" + Work("NO-CLAMD.CONF"),
    };
    env.insert(env.end(), scanner_env.begin(), scanner_env.end());
    std::vector<std::string> args = {"/a", "/Nomem", "/Nopause"};
    args.insert(args.end(), dos_paths.begin(), dos_paths.end());
    const auto before = Snapshot(drive_.Root('C'));
    ScanRun run;
    run.status = RunChild(
        ChildRun{std::string(KELVANE_BUILD_DIR) + "/dosbin/SCAN.EXE", args, env, drive_.Root('C')});
    std::istringstream lines(ReadHostFile(report));
    for (std::string line; std::getline(lines, line);) run.report.push_back(line);
    EXPECT_EQ(Snapshot(drive_.Root('C')), before) << "SCAN.EXE changed the drive";
    EXPECT_TRUE(fs::is_empty(drive_.Root('T'))) << "SCAN.EXE left files in TMPDIR";
    return run;
  }

  std::vector<std::string> Clamscan() const { return {"KELVANE_CLAMAV_DB=" + Host("DB")}; }

  std::string Host(const std::string& relative) const { return drive_.HostPath(relative); }

  TempDrive drive_{"TW"};
};

// Each attack: how the upload is made, what SCAN.EXE is given, the exit code and the report
// line that must come with it (a line's beginning when `whole_line` is false).
struct Attack {
  const char* label;
  std::function<void()> make;
  std::vector<std::string> dos_paths;
  int expected;
  std::string report;
  bool whole_line = true;
};

constexpr char kEncrypted[] = "NOVERDICT\tthe content is encrypted (Heuristics.Encrypted.";

void RunAttacks(ScanAttacksTest& t, const std::vector<Attack>& attacks,
                const std::vector<std::string>& scanner_env) {
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.label);
    attack.make();
    if (::testing::Test::HasFatalFailure()) return;
    const ScanRun run = t.Scan(attack.dos_paths, scanner_env);
    EXPECT_EQ(run.status, attack.expected) << run.Evidence();
    EXPECT_TRUE(attack.whole_line ? run.Has(attack.report) : run.HasPrefix(attack.report))
        << "wanted: " << attack.report << "\n"
        << run.Evidence();
  }
}

TEST_F(ScanAttacksTest, WhatClamscanCannotReadIsNeverClean) {
  const auto encrypted_zip = [this](const std::string& upload) {
    WriteHostFile(Work("README.TXT"), PackedEicar());
    Pack("zip", {"-q", "-P", "secret", "LOCKED.ZIP", "README.TXT"});
    Upload("LOCKED.ZIP", upload);
  };
  const auto deep_gzip = [this](const std::string& made) {
    WriteHostFile(Work("DEEP"), EicarTestFile());
    for (int level = 0; level < 20; ++level) {
      Pack("gzip", {"-n", "DEEP"});
      fs::rename(Work("DEEP.gz"), Work("DEEP"));
    }
    fs::rename(Work("DEEP"), Work(made));
  };
  const std::vector<Attack> attacks = {
      {"an encrypted ZIP holding EICAR uploaded as README.TXT",
       [&] { encrypted_zip("README.TXT"); },
       {"C:\\UP\\README.TXT"},
       2,
       std::string(kEncrypted) + "Zip in " + Host("UP/README.TXT") + ")"},
      {"an encrypted ZIP as member DATA.DAT of a ZIP",
       [&] {
         encrypted_zip("X");
         fs::rename(Host("UP/X"), Work("DATA.DAT"));
         Pack("zip", {"-q", "OUTER.ZIP", "DATA.DAT"});
         Upload("OUTER.ZIP", "GAME.ZIP");
       },
       {"C:\\UP\\GAME.ZIP"},
       2,
       std::string(kEncrypted) + "Zip in " + Host("UP/GAME.ZIP") + ")"},
      {"EICAR gzipped 20 times as DEEP.GZ",
       [&] {
         deep_gzip("DEEP.GZ");
         Upload("DEEP.GZ", "DEEP.GZ");
       },
       {"C:\\UP\\DEEP.GZ"},
       2,
       "NOVERDICT\tClamAV's archive-recursion limit was reached in " + Host("UP/DEEP.GZ")},
      {"EICAR gzipped 20 times as a member of a ZIP",
       [&] {
         deep_gzip("DEEP.GZ");
         Pack("zip", {"-q", "DEEP.ZIP", "DEEP.GZ"});
         Upload("DEEP.ZIP", "DEEP.ZIP");
       },
       {"C:\\UP\\DEEP.ZIP"},
       2,
       "NOVERDICT\tClamAV's archive-recursion limit was reached in " + Host("UP/DEEP.ZIP")},
      {"an encrypted 7z with encrypted names",
       [&] {
         WriteHostFile(Work("GAME.EXE"), PackedEicar());
         Pack("7zz", {"a", "-bd", "-bso0", "-psecret", "-mhe=on", "GAME.7Z", "GAME.EXE"});
         Upload("GAME.7Z", "GAME.7Z");
       },
       {"C:\\UP\\GAME.7Z"},
       2,
       std::string(kEncrypted) + "7Zip in " + Host("UP/GAME.7Z") + ")"},
      // ClamAV cannot scan files of 2 GiB or more at all; it says so instead of calling them
      // clean.
      {"a 2.5 GB plain upload",
       [&] { SparseWithEicarAtEnd(Host("UP/HUGE.BIN"), 2500000000ull); },
       {"C:\\UP\\HUGE.BIN"},
       2,
       "NOVERDICT\tClamAV's file-size limit was reached in " + Host("UP/HUGE.BIN")},
      // Past ClamAV's default limits (100 MB a file, 400 MB a container), within SCAN.EXE's.
      {"a 150 MB plain upload with the signature at its end",
       [&] { SparseWithEicarAtEnd(Host("UP/BIG.BIN"), 150000000); },
       {"C:\\UP\\BIG.BIN"},
       1,
       "FOUND\t" + Host("UP/BIG.BIN") + "\tKelvane.Test.EICAR.Body.UNOFFICIAL"},
      {"a ZIP member of 150 MiB with the signature at its end",
       [&] {
         SparseWithEicarAtEnd(Work("BIG.DAT"), 150 * kMiB);
         Pack("zip", {"-q", "BIG.ZIP", "BIG.DAT"});
         Upload("BIG.ZIP", "BIG.ZIP");
       },
       {"C:\\UP\\BIG.ZIP"},
       1,
       "FOUND\t" + Host("UP/BIG.ZIP") + "\tKelvane.Test.EICAR.Body.UNOFFICIAL"},
      {"a TGZ with 420 MiB of zeros before EICAR",
       [&] {
         SparseWithEicarAtEnd(Work("ZEROS"), 420 * kMiB);
         Pack("tar", {"czf", "ZEROS.TGZ", "ZEROS"});
         Upload("ZEROS.TGZ", "ZEROS.TGZ");
       },
       {"C:\\UP\\ZEROS.TGZ"},
       1,
       "FOUND\t" + Host("UP/ZEROS.TGZ") + "\tKelvane.Test.EICAR.Body.UNOFFICIAL"},
      // The bytes no member holds are seen when the upload itself is scanned beside the
      // work directory, in one call.
      {"a ZIP whose archive comment holds EICAR, with its clean work directory",
       [&] {
         WriteHostFile(Work("README.TXT"), "a clean member\r\n");
         WriteHostFile(Work("COMMENT"), EicarTestFile());
         Pack("zip", {"-q", "COMMENT.ZIP", "README.TXT"});
         Pack("sh", {"-c", "zip -q -z COMMENT.ZIP < COMMENT"});
         Upload("COMMENT.ZIP", "GAME.ZIP");
       },
       {"C:\\UP\\GAME.ZIP", "C:\\UP\\$VSCAN$"},
       1,
       "FOUND\t" + Host("UP/GAME.ZIP") + "\tKelvane.Test.EICAR.Body.UNOFFICIAL"},
  };
  RunAttacks(*this, attacks, Clamscan());
}

// ClamAV's ZIP reader cuts a member past its file-size limit down to that limit without a word,
// unless the scan-size limit is reached first: SCAN.EXE keeps the two equal, so a member past
// them is no verdict rather than a scan of its first gigabyte.
TEST_F(ScanAttacksTest, AZipMemberPastTheLimitsIsNotCutShortAndCalledClean) {
  SparseWithEicarAtEnd(Work("HUGE.DAT"), 1100 * kMiB);
  Pack("zip", {"-q", "-1", "HUGE.ZIP", "HUGE.DAT"});
  fs::remove(Work("HUGE.DAT"));
  Upload("HUGE.ZIP", "HUGE.ZIP");
  const ScanRun run = Scan({"C:\\UP\\HUGE.ZIP"}, Clamscan());
  EXPECT_EQ(run.status, 2) << run.Evidence();
  EXPECT_TRUE(run.Has("NOVERDICT\tClamAV's scan-size limit was reached in " + Host("UP/HUGE.ZIP")))
      << run.Evidence();
}

// A clamscan killed at the time limit gives no status at all; the reason is written first, and
// what it had unpacked goes with its temporary directory (Scan checks that TMPDIR is empty).
TEST_F(ScanAttacksTest, AClamscanOutOfTimeSaysWhyAndLeavesNothing) {
  SparseWithEicarAtEnd(Work("ZEROS"), 420 * kMiB);
  Pack("tar", {"czf", "ZEROS.TGZ", "ZEROS"});
  Upload("ZEROS.TGZ", "ZEROS.TGZ");
  std::vector<std::string> env = Clamscan();
  env.push_back("KELVANE_TOOL_TIMEOUT=1");
  const ScanRun run = Scan({"C:\\UP\\ZEROS.TGZ"}, env);
  EXPECT_EQ(run.status, 128 + SIGABRT) << run.Evidence();
  EXPECT_TRUE(
      run.Has("NOVERDICT\tclamscan ran past its time limit (KELVANE_TOOL_TIMEOUT) and was killed"))
      << run.Evidence();
}

// The containers that ClamAV opens itself and that the scanner passes to it as they are: each
// shows what it holds. A RAR is not among them: Debian's ClamAV has no unrar.
TEST_F(ScanAttacksTest, EveryContainerClamavOpensShowsTheSignatureInside) {
  struct Container {
    const char* label;
    std::string upload;
    std::string tool;
    std::vector<std::string> args;
  };
  const Container containers[] = {
      {"gzip", "GAME.EXE.gz", "gzip", {"-n", "-k", "GAME.EXE"}},
      {"bzip2", "GAME.EXE.bz2", "bzip2", {"-k", "GAME.EXE"}},
      {"xz", "GAME.EXE.xz", "xz", {"-k", "GAME.EXE"}},
      {"tar", "GAME.TAR", "tar", {"cf", "GAME.TAR", "GAME.EXE"}},
      {"7z", "GAME.7Z", "7zz", {"a", "-bd", "-bso0", "GAME.7Z", "GAME.EXE"}},
      {"CAB", "GAME.CAB", "gcab", {"-c", "-z", "GAME.CAB", "GAME.EXE"}},
      {"ZIP", "GAME.ZIP", "zip", {"-q", "GAME.ZIP", "GAME.EXE"}},
      {"ARJ", "GAME.ARJ", "arj", {"a", "-y", "GAME.ARJ", "GAME.EXE"}},
  };
  std::vector<Attack> attacks;
  for (const Container& c : containers) {
    const std::string name = "UP/" + std::string(c.label) + ".UP";
    attacks.push_back(
        Attack{c.label,
               [this, c, name] {
                 WriteHostFile(Work("GAME.EXE"), PackedEicar());
                 Pack(c.tool, c.args);
                 // tar stores its members as they are; every other one packs them.
                 if (c.tool != "tar") {
                   ASSERT_EQ(ReadHostFile(Work(c.upload)).find(EicarTestFile()), std::string::npos)
                       << "the packer left the EICAR bytes as they are";
                 }
                 fs::rename(Work(c.upload), Host(name));
                 fs::remove(Work("GAME.EXE"));
               },
               {"C:\\" + name},
               1,
               "FOUND\t" + Host(name) + "\tKelvane.Test.EICAR.Body.UNOFFICIAL"});
  }
  RunAttacks(*this, attacks, Clamscan());
}

// A resident daemon's limits and alerts are in its own clamd.conf: without the lines that make
// it report what it skips it gets no clean verdict from SCAN.EXE, only the reason; with them,
// the same attacks come out as they do with clamscan.
TEST_F(ScanAttacksTest, ADaemonThatPassesWhatItSkipsGivesNoVerdict) {
  drive_.MakeDir("D0", 'W');
  drive_.MakeDir("D1", 'W');
  drive_.MakeDir("D2", 'W');
  Clamd silent(Work("D0"), Host("DB"), 0, ClamdAlerts::kNone);
  Clamd half(Work("D1"), Host("DB"), 0, ClamdAlerts::kEncryptedOnly);
  Clamd alerting(Work("D2"), Host("DB"), 0, ClamdAlerts::kBoth);
  ASSERT_TRUE(silent.Ready() && half.Ready() && alerting.Ready());
  const auto daemon = [](const Clamd& clamd) {
    return std::vector<std::string>{"KELVANE_CLAMD_SOCKET=" + clamd.socket()};
  };
  const std::string probe_failed =
      " failed the probe for content it cannot read (encrypted, or "
      "past its limits) and calls such content clean: set ";

  ScanRun run = Scan({"C:\\UP\\CLEAN.TXT"}, daemon(silent));
  EXPECT_EQ(run.status, 2) << run.Evidence();
  EXPECT_TRUE(run.Has("SCANNER\tclamd unix:" + silent.socket())) << run.Evidence();
  EXPECT_TRUE(run.Has("NOVERDICT\tthe daemon at unix:" + silent.socket() + probe_failed +
                      "`AlertExceedsMax yes` and `AlertEncrypted yes` in its clamd.conf and "
                      "restart it"))
      << run.Evidence();

  run = Scan({"C:\\UP\\CLEAN.TXT"}, daemon(half));
  EXPECT_EQ(run.status, 2) << run.Evidence();
  EXPECT_TRUE(run.Has("NOVERDICT\tthe daemon at unix:" + half.socket() + probe_failed +
                      "`AlertExceedsMax yes` in its clamd.conf and restart it"))
      << run.Evidence();

  run = Scan({"C:\\UP\\CLEAN.TXT", "C:\\UP\\$VSCAN$"}, daemon(alerting));
  EXPECT_EQ(run.status, 0) << run.Evidence();
  EXPECT_EQ(run.report, std::vector<std::string>{"SCANNER\tclamd unix:" + alerting.socket()});

  const std::vector<Attack> attacks = {
      {"an encrypted ZIP holding EICAR uploaded as README.TXT",
       [&] {
         WriteHostFile(Work("README.TXT"), PackedEicar());
         Pack("zip", {"-q", "-P", "secret", "LOCKED.ZIP", "README.TXT"});
         Upload("LOCKED.ZIP", "README.TXT");
       },
       {"C:\\UP\\README.TXT"},
       2,
       std::string(kEncrypted) + "Zip in " + Host("UP/README.TXT") + ")"},
      // The daemon keeps ClamAV's default limits: past them is no verdict, never clean.
      {"a 150 MB plain upload with the signature at its end",
       [&] { SparseWithEicarAtEnd(Host("UP/BIG.BIN"), 150000000); },
       {"C:\\UP\\BIG.BIN"},
       2,
       "NOVERDICT\tClamAV's file-size limit was reached in " + Host("UP/BIG.BIN")},
      {"EICAR in the upload beside a clean work directory",
       [&] { WriteHostFile(Host("UP/EICAR.COM"), EicarTestFile()); },
       {"C:\\UP\\EICAR.COM", "C:\\UP\\$VSCAN$"},
       1,
       "FOUND\t" + Host("UP/EICAR.COM") + "\tKelvane.Test.EICAR",
       false},
  };
  RunAttacks(*this, attacks, daemon(alerting));
}

}  // namespace
}  // namespace kelvane::test
