// The Debian package as a SysOp gets it: built by scripts/package.sh, unpacked into a scratch
// root with dpkg-deb, and run from there alone (its programs, its stand-ins, its man pages);
// lintian's view of it; and --help/--version, which answer only as the single parameter.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kHostEnv = {"PATH=/usr/bin:/bin", "LANG=C", "MANWIDTH=80"};

struct Captured {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Slurp(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(got));
  return text;
}

// Runs `program` with `args` in `cwd`, stdout and stderr kept in files of `scratch`.
Captured RunCapturing(const TempDrive& scratch, const std::string& program,
                      const std::vector<std::string>& args, std::vector<std::string> env,
                      const std::string& cwd) {
  const std::string out_path = scratch.HostPath("OUT.TXT", 'D');
  const std::string err_path = scratch.HostPath("ERR.TXT", 'D');
  const int out_fd = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int err_fd = open(err_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  Captured captured;
  if (out_fd >= 0 && err_fd >= 0) {
    ChildRun child{program, args, std::move(env), cwd};
    child.stdio_fd = out_fd;
    child.stderr_fd = err_fd;
    captured.status = RunChild(child);
    captured.out = Slurp(out_fd);
    captured.err = Slurp(err_fd);
  }
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  return captured;
}

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST(PackageTest, TheDebPackageRunsAnUploadFromItsOwnFilesAlone) {
  TempDrive drive("D");  // C: the BBS, D: the package's build and scratch root
  const std::string out_dir = drive.HostPath("DEB", 'D');
  const Captured built = RunCapturing(
      drive, KELVANE_SOURCE_DIR "/scripts/package.sh", {out_dir},
      {"PATH=/usr/bin:/bin", "BUILD_DIR=" KELVANE_BUILD_DIR, "SKIP_BUILD=1"}, KELVANE_SOURCE_DIR);
  ASSERT_EQ(built.status, 0) << built.err;
  const std::string deb = FirstLine(built.out);
  ASSERT_TRUE(fs::is_regular_file(deb)) << built.out;

  const Captured fields =
      RunCapturing(drive, "/usr/bin/dpkg-deb", {"-f", deb, "Package", "Depends", "Recommends"},
                   kHostEnv, drive.Root('D'));
  ASSERT_EQ(fields.status, 0) << fields.err;
  EXPECT_TRUE(Holds(fields.out, "Package: kelvane")) << fields.out;
  for (const char* dependency : {"unzip", "zip", "arj", "lhasa", "jlha-utils", "nomarch", "unar",
                                 "gifsicle", "libjpeg-turbo-progs", "clamav,"}) {
    EXPECT_TRUE(Holds(FirstLine(fields.out.substr(fields.out.find("Depends:"))),
                      std::string(" ") + dependency))
        << dependency << " in\n"
        << fields.out;
  }
  EXPECT_TRUE(Holds(fields.out, "Recommends: clamav-daemon")) << fields.out;

  const std::string root = drive.HostPath("ROOT", 'D');
  ASSERT_EQ(RunHostTool("dpkg-deb", {"-x", deb, root}, drive.Root('D')), 0);
  for (const char* installed :
       {"usr/bin/kelvn690", "usr/bin/kvconf", "usr/bin/kelvane-screen",
        "usr/lib/kelvane/kelvane-dostool", "usr/share/man/man1/kelvn690.1.gz",
        "usr/share/man/man1/kvconf.1.gz", "usr/share/man/man1/kelvane-screen.1.gz",
        "usr/share/doc/kelvane/README.md", "usr/share/doc/kelvane/copyright",
        "usr/share/doc/kelvane/changelog.Debian.gz"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root + "/" + installed))) << installed;
  }
  // One stand-in program; each DOS name is a link to it inside the package, which an
  // unpacked copy (as here) keeps working.
  for (const char* dos_name :
       {"PKUNZIP.EXE", "PKZIP.EXE", "LHA.EXE", "PKXARC.COM", "PAK.EXE", "ZOO.EXE", "ARJ.EXE",
        "SCAN.EXE", "GIFLITE.EXE", "2JPG.EXE", "ZN.EXE", "COMMAND.COM"}) {
    const std::string link = root + "/usr/lib/kelvane/dosbin/" + dos_name;
    EXPECT_TRUE(fs::is_symlink(link)) << dos_name;
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(link, root + "/usr/lib/kelvane/kelvane-dostool", error))
        << dos_name << " " << error.message();
  }
  // What is run below must be the package's, not the build tree's that made it.
  ASSERT_FALSE(fs::equivalent(root + "/usr/bin/kelvn690", KELVANE_BUILD_DIR "/kelvn690"));

  // One upload, a ZIP archive, through the installed PKUNZIP.EXE and SCAN.EXE (the
  // package's dosbin as drive D:), with a database that knows EICAR.
  BbsTree tree(drive.Root());
  tree.dir_entries = {{"GAME    .ZIP", "A game", 1}};
  tree.Write();
  drive.WriteFile("SRC/README.TXT", NoisyText(3000, 7));
  drive.WriteFile("SRC/GAME.EXE", NoisyText(5000, 8));
  ASSERT_EQ(RunHostTool("zip", {"-q", drive.HostPath("UP/GAME.ZIP"), "README.TXT", "GAME.EXE"},
                        drive.HostPath("SRC")),
            0);
  drive.WriteFile("CLAMAV/EICAR.HDB", EicarHdbLine());
  const std::string package_drives = "C=" + drive.Root() + ";D=" + root + "/usr/lib/kelvane";
  const Captured run = RunCapturing(
      drive, root + "/usr/bin/kelvn690", {"0", "0", "1", "C:\\UP\\", "GAME.ZIP", "DIR1"},
      {"PATH=/usr/bin:/bin", "KELVANE_DRIVES=" + package_drives, "KELVANE_PATH=D:\\DOSBIN",
       "KELVANE_CLAMAV_DB=" + drive.HostPath("CLAMAV/EICAR.HDB"),
       "KELVANE_SCREEN_LOG=" + drive.HostPath("SCREEN.LOG", 'D')},
      drive.HostPath("KELVANE"));
  const std::string log = tree.ReadFile("BBS/GFILES/SYSOP.LOG");
  const std::string evidence =
      "SYSOP.LOG:\n" + log + "\nKELVANE.ERR:\n" +
      (drive.Exists("KELVANE/KELVANE.ERR") ? tree.ReadFile("KELVANE/KELVANE.ERR")
                                           : std::string("(none)")) +
      "\n" + ScreensAsText(drive.ReadFile("SCREEN.LOG", 'D'));
  EXPECT_EQ(run.status, 0) << evidence;
  EXPECT_TRUE(Holds(log,
                    "was detected in - \x03"
                    "2GAME.ZIP"))
      << evidence;
  EXPECT_TRUE(Holds(log, "Kelvane ran completely without errors...")) << evidence;
  EXPECT_FALSE(drive.Exists("KELVANE/KELVANE.ERR")) << evidence;
  EXPECT_TRUE(drive.Exists("UP/GAME.ZIP"));

  // The installed kelvane-screen shows the screen that run ended on (the last frame that
  // shows anything), box characters and all.
  const Captured shown =
      RunCapturing(drive, root + "/usr/bin/kelvane-screen", {drive.HostPath("SCREEN.LOG", 'D')},
                   kHostEnv, drive.Root('D'));
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'), 25) << shown.out;
  EXPECT_TRUE(Holds(shown.out, "\u2551 Current File - GAME.ZIP")) << shown.out;
  EXPECT_TRUE(Holds(shown.out, "KelvnExitCode=0")) << shown.out;

  // The installed man pages render without a warning and say what a SysOp looks for.
  struct Page {
    const char* file;
    std::vector<std::string> says;
  };
  const Page pages[] = {
      {"kelvn690.1.gz",
       {"SYNOPSIS", "PARAMETERS", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES",
        "KELVANE_DRIVES", "KELVANE_CLAMD_SOCKET", "256", "/usr/lib/kelvane/dosbin"}},
      {"kvconf.1.gz",
       {"SYNOPSIS", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES", "KELVN690.DAT", "COMSPEC"}},
      {"kelvane-screen.1.gz",
       {"SYNOPSIS", "EXIT STATUS", "EXAMPLES", "KELVANE_SCREEN_LOG", "4000 bytes", "UTF-8"}},
  };
  for (const Page& page : pages) {
    const Captured man = RunCapturing(
        drive, "/usr/bin/man", {"--warnings", "-l", root + "/usr/share/man/man1/" + page.file},
        kHostEnv, drive.Root('D'));
    EXPECT_EQ(man.status, 0) << page.file << ": " << man.err;
    EXPECT_EQ(man.err, "") << page.file;
    for (const std::string& part : page.says) {
      EXPECT_TRUE(Holds(man.out, part)) << page.file << " lacks " << part << ":\n" << man.out;
    }
  }

  // The installed programs answer --help and --version, and start nothing else for them.
  struct Answer {
    const char* program;
    const char* option;
    std::vector<std::string> says;
  };
  const Answer answers[] = {
      {"kelvn690",
       "--help",
       {"SPEED PORT USER UPLOAD-DIR FILE DIR-FILE", "KELVANE_DRIVES", "KELVANE_PATH",
        "KELVANE_COM1", "man kelvn690", "/usr/share/doc/kelvane"}},
      {"kelvn690", "--version", {"6.90", "build "}},
      {"kvconf", "--help", {"Usage: kvconf", "KELVANE_DRIVES", "COMSPEC", "man kvconf"}},
      {"kvconf", "--version", {"6.90", "build "}},
      {"kelvane-screen", "--help", {"Usage: kelvane-screen FILE [N]", "man kelvane-screen"}},
      {"kelvane-screen", "--version", {"6.90", "build "}},
  };
  drive.MakeDir("EMPTYDIR", 'D');
  for (const Answer& answer : answers) {
    const Captured said = RunCapturing(drive, root + "/usr/bin/" + answer.program, {answer.option},
                                       kHostEnv, drive.HostPath("EMPTYDIR", 'D'));
    EXPECT_EQ(said.status, 0) << answer.program << " " << answer.option << ": " << said.err;
    for (const std::string& part : answer.says) {
      EXPECT_TRUE(Holds(said.out, part))
          << answer.program << " " << answer.option << " lacks " << part << ":\n"
          << said.out;
    }
  }
  EXPECT_TRUE(fs::is_empty(drive.HostPath("EMPTYDIR", 'D')));

  // The installed kvconf finds its COMMAND.COM beside itself: its DOS shell (asked for at the
  // first start's BBS-directory question) runs the shell, which leaves a mark.
  drive.MakeDir("SETUP");
  const std::string mark = drive.HostPath("SHELL.RAN", 'D');
  const Captured setup = RunCapturing(
      drive, "/bin/sh",
      {"-c", "printf 'DOS\\rtouch " + mark + "\\nexit\\n\\r' | exec " + root + "/usr/bin/kvconf"},
      {"PATH=/usr/bin:/bin", "SHELL=/bin/sh", "KELVANE_DRIVES=" + drive.DrivesSpec()},
      drive.HostPath("SETUP"));
  EXPECT_EQ(setup.status, 0) << setup.err;
  EXPECT_TRUE(fs::exists(mark)) << setup.err;
}

// lintian, when it is installed, finds no error in the package: every E: line fails the test
// (warnings and the package's own overrides are printed, not failed).
TEST(PackageTest, LintianFindsNoErrorInTheDebPackage) {
  if (!fs::exists("/usr/bin/lintian")) GTEST_SKIP() << "lintian is not installed";
  TempDrive drive("D");
  const std::string out_dir = drive.HostPath("DEB", 'D');
  const Captured built = RunCapturing(
      drive, KELVANE_SOURCE_DIR "/scripts/package.sh", {out_dir},
      {"PATH=/usr/bin:/bin", "BUILD_DIR=" KELVANE_BUILD_DIR, "SKIP_BUILD=1"}, KELVANE_SOURCE_DIR);
  ASSERT_EQ(built.status, 0) << built.err;
  const std::string deb = FirstLine(built.out);

  const Captured checked = RunCapturing(
      drive, "/usr/bin/lintian", {deb},
      {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + drive.Root('D')}, drive.Root('D'));
  const std::string said = checked.out + checked.err;
  std::vector<std::string> errors;
  for (std::size_t at = 0; at < said.size();) {
    const std::size_t end = std::min(said.find('\n', at), said.size());
    if (said.compare(at, 3, "E: ") == 0) errors.push_back(said.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_TRUE(errors.empty()) << "lintian " << deb << ":\n" << said;
  EXPECT_EQ(checked.status, 0) << said;
  std::printf("lintian %s:\n%s", deb.c_str(), said.c_str());
}

TEST(HelpAndVersionTest, OnlyTheSingleParameterAnswersEveryOtherCommandLineIsTheBoards) {
  TempDrive drive("D");
  BbsTree tree(drive.Root());
  tree.Write();
  struct Case {
    std::vector<std::string> args;
    const char* stdout_says;  ///< nullptr: a wrong command line, reported in KELVANE.ERR
  };
  const Case cases[] = {
      {{"--help"}, "SPEED PORT USER UPLOAD-DIR FILE DIR-FILE"},
      {{"--version"}, "kelvn690 (Kelvane) 6.90"},
      {{"--help", "x"}, nullptr},
      {{"-h"}, nullptr},
      {{"--HELP"}, nullptr},
      {{"--versions"}, nullptr},
      {{"0", "0", "1", "C:\\UP\\", "--help"}, nullptr},
  };
  for (const Case& c : cases) {
    if (drive.Exists("KELVANE/KELVANE.ERR")) fs::remove(drive.HostPath("KELVANE/KELVANE.ERR"));
    const Captured said = RunCapturing(
        drive, KELVANE_BUILD_DIR "/kelvn690", c.args,
        {"PATH=/usr/bin:/bin", "KELVANE_DRIVES=" + drive.DrivesSpec()}, drive.HostPath("KELVANE"));
    const std::string label = c.args.front() + " (" + std::to_string(c.args.size()) + ")";
    if (c.stdout_says != nullptr) {
      EXPECT_EQ(said.status, 0) << label;
      EXPECT_TRUE(Holds(said.out, c.stdout_says)) << label << ":\n" << said.out;
      EXPECT_FALSE(drive.Exists("KELVANE/KELVANE.ERR")) << label;
    } else {
      // 256 reaches the shell as its low byte.
      EXPECT_EQ(said.status, 0) << label;
      ASSERT_TRUE(drive.Exists("KELVANE/KELVANE.ERR")) << label;
      EXPECT_TRUE(Holds(tree.ReadFile("KELVANE/KELVANE.ERR"), "InValid Command Line")) << label;
    }
  }

  // kvconf --help in an empty directory makes no configuration file: the setup never started.
  drive.MakeDir("NEW");
  for (const char* option : {"--help", "--version"}) {
    const Captured said = RunCapturing(
        drive, KELVANE_BUILD_DIR "/kvconf", {option},
        {"PATH=/usr/bin:/bin", "KELVANE_DRIVES=" + drive.DrivesSpec()}, drive.HostPath("NEW"));
    EXPECT_EQ(said.status, 0) << option;
    EXPECT_TRUE(Holds(said.out, "kvconf")) << option;
    EXPECT_TRUE(fs::is_empty(drive.HostPath("NEW"))) << option;
  }
}

}  // namespace
}  // namespace kelvane::test
