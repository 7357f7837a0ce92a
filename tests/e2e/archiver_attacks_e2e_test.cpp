// Hostile archives against the real stand-ins of build/dosbin and the real Debian tools, with
// the tree compared before and after: no tool waits for input, a link never comes out of an
// extraction, an archive two unpackers could read differently gets no verdict, an unusual but
// sound archive is verified, and nothing of ours stays in TMPDIR.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

constexpr int kNoVerdict = 128 + SIGABRT;  // RunChild's status for an end by SIGABRT

// Each test gets a new fixture and so its own drive: packers run in SRC, archives go to UP,
// extractions to WORK and temporary files to TMP. Both seed files lie in SRC, which keeps UP empty
// until a test puts something there.
class ArchiverAttackTest : public ::testing::Test {
 protected:
  ArchiverAttackTest() {
    drive_.MakeDir("UP");
    drive_.MakeDir("WORK");
    drive_.MakeDir("SRC");
    drive_.MakeDir("TMP");
    drive_.WriteFile("SRC/README.TXT", NoisyText(3000, 5));
    drive_.WriteFile("SRC/GAME.EXE", "MZ" + NoisyText(2000, 6));
  }

  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {"KELVANE_DRIVES=" + drive_.DrivesSpec(),
                                    "TMPDIR=" + drive_.HostPath("TMP"),
                                    "KELVANE_TOOL_REPORT=" + drive_.HostPath("REPORT.TXT"),
                                    "PATH=/usr/local/bin:/usr/bin:/bin"};
    // A setting given again replaces the default one.
    for (const std::string& setting : extra) {
      // The name keeps its '=', so "PATH=/x" gives "PATH=" and matches that entry alone. A setting
      // must contain '=': without one, npos + 1 wraps to 0, the name is empty and every entry so
      // far would be erased.
      const std::string name = setting.substr(0, setting.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
      env.push_back(setting);
    }
    return env;
  }

  // Describes the run without starting it, so that Run can wait for its end while the kill test
  // starts the same run in the background. The program starts in UP, where a relative name from an
  // archive would meet other uploads.
  ChildRun StandIn(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& extra_env = {}) const {
    return ChildRun{KELVANE_BUILD_DIR "/dosbin/" + program, args, Env(extra_env),
                    drive_.HostPath("UP")};
  }

  int Run(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& extra_env = {}) const {
    return RunChild(StandIn(program, args, extra_env));
  }

  // Runs a real packer in C:\SRC.
  void Host(const std::string& tool, const std::vector<std::string>& args) const {
    // ASSERT_EQ needs a void function and leaves this helper alone: after a failed packer the test
    // is marked as failed but its body goes on.
    ASSERT_EQ(RunHostTool(tool, args, drive_.HostPath("SRC")), 0) << tool;
  }

  std::string Report() const { return ReadHostFile(drive_.HostPath("REPORT.TXT")); }
  std::vector<std::string> OursInTmp() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(drive_.HostPath("TMP"))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  // Sorted, because directory_iterator gives no fixed order and callers compare the list with an
  // expected one.
  std::vector<std::string> Work() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(drive_.HostPath("WORK"))) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDrive drive_;
};

TEST_F(ArchiverAttackTest, AnEncryptedZipOnATerminalEndsAtOnceWithoutAVerdict) {
  Host("zip", {"-q", "-P", "secret", drive_.HostPath("UP/GAME.ZIP"), "README.TXT"});
  // As from the SysOp's console: the stand-in's terminal is a pty.
  const std::string command = KELVANE_BUILD_DIR "/dosbin/PKUNZIP.EXE -t 'C:\\UP\\GAME.ZIP'";
  // script runs the command through a shell on a new pty, and the typescript goes to /dev/null.
  // The single quotes in the command keep that shell from eating the backslashes of the DOS path.
  ChildRun run{"/usr/bin/script", {"-qec", command, "/dev/null"}, Env(), drive_.HostPath("UP")};
  // Well above the one second allowed below: a tool that waits for a password until its time limit
  // would still end without a verdict, but the elapsed time would give it away.
  run.env.push_back("KELVANE_TOOL_TIMEOUT=20");
  const auto started = std::chrono::steady_clock::now();
  const int status = RunChild(run);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_EQ(status, kNoVerdict);  // script -e passes the end on
  EXPECT_NE(Report().find("NOVERDICT\tthe content is encrypted (README.TXT in GAME.ZIP)\n"),
            std::string::npos)
      << Report();
  // Extraction the same.
  EXPECT_EQ(Run("PKUNZIP.EXE", {"-O", "C:\\UP\\GAME.ZIP", "C:\\WORK"}), kNoVerdict);
  EXPECT_TRUE(Work().empty());
  EXPECT_TRUE(OursInTmp().empty());
}

TEST_F(ArchiverAttackTest, AnArjHardLinkReachesNothingOutsideItsStaging) {
  drive_.WriteFile("UP/OTHER.ZIP", "another caller's upload");
  drive_.WriteFile("UP/DIR1", "the area's listing");
  drive_.WriteFile("SRC/OTHER.ZIP", "another caller's upload");
  // Two names for one inode let arj store the second as a hard link to OTHER.ZIP instead of a
  // second copy.
  ASSERT_EQ(link(drive_.HostPath("SRC/OTHER.ZIP").c_str(), drive_.HostPath("SRC/HARD.TXT").c_str()),
            0);
  Host("arj", {"a", "-y", drive_.HostPath("UP/H.ARJ"), "README.TXT", "OTHER.ZIP", "HARD.TXT"});
  // With OTHER.ZIP taken out of the archive, a stored link has no target of its own left. Resolved
  // against the start directory it would name UP/OTHER.ZIP, the other caller's file.
  Host("arj", {"d", "-y", drive_.HostPath("UP/H.ARJ"), "OTHER.ZIP"});
  fs::remove(drive_.HostPath("SRC/HARD.TXT"));
  const auto before = drive_.Tree("UP");
  const int status = Run("ARJ.EXE", {"e", "-y", "C:\\UP\\H.ARJ", "C:\\WORK\\"});
  EXPECT_EQ(drive_.Tree("UP"), before);
  // A link made in WORK to this file would leave the listing and bytes of UP unchanged, so the
  // tree comparison alone could miss it; the link count would rise to 2.
  EXPECT_EQ(fs::hard_link_count(drive_.HostPath("UP/OTHER.ZIP")), 1u);
  // Either arj did not restore the link (the member then is a plain file) or the link is
  // dropped with no verdict: never a file of the upload directory in the target.
  if (status == kNoVerdict) {
    EXPECT_TRUE(Work().empty());
  } else {
    EXPECT_EQ(status, 0);
    for (const std::string& name : Work()) {
      EXPECT_EQ(fs::hard_link_count(drive_.HostPath("WORK/" + name)), 1u) << name;
      EXPECT_NE(drive_.ReadFile("WORK/" + name), "another caller's upload") << name;
    }
  }
  EXPECT_TRUE(OursInTmp().empty());
}

TEST_F(ArchiverAttackTest, ArchivesTwoUnpackersReadDifferentlyGetNoVerdict) {
  drive_.WriteFile("SRC/EVIL.EXE", "MZ not in the directory");
  Host("zip", {"-q", drive_.HostPath("SRC/EVIL.ZIP"), "EVIL.EXE"});
  Host("zip", {"-q", drive_.HostPath("SRC/GOOD.ZIP"), "README.TXT"});
  // A streaming unpacker reads EVIL.EXE first; unzip and ClamAV see only README.TXT.
  WriteHostFile(drive_.HostPath("UP/HIDDEN.ZIP"),
                ReadHostFile(drive_.HostPath("SRC/EVIL.ZIP")) +
                    ReadHostFile(drive_.HostPath("SRC/GOOD.ZIP")));
  // The offsets in the directory of GOOD.ZIP count from its own start. With 150 bytes in front,
  // say, a member listed at 0 really begins at 150; -A rewrites the offsets, so the file looks
  // regular to a reader that starts from the directory.
  RunHostTool("zip", {"-qA", drive_.HostPath("UP/HIDDEN.ZIP")}, drive_.HostPath("SRC"));
  WriteHostFile(drive_.HostPath("UP/TRAIL.ZIP"),
                ReadHostFile(drive_.HostPath("SRC/GOOD.ZIP")) + "appended bytes");
  for (const char* name : {"HIDDEN.ZIP", "TRAIL.ZIP"}) {
    SCOPED_TRACE(name);
    // Taken anew for each archive, so each comparison covers just the two runs of this pass, over
    // the whole drive and not UP alone.
    const auto before = drive_.Tree();
    EXPECT_EQ(Run("PKUNZIP.EXE", {"-t", std::string("C:\\UP\\") + name}), kNoVerdict);
    EXPECT_EQ(Run("PKUNZIP.EXE", {"-O", std::string("C:\\UP\\") + name, "C:\\WORK"}), kNoVerdict);
    EXPECT_TRUE(Work().empty());
    auto after = drive_.Tree();
    // The runs write their findings to the report, the one file that may differ; it leaves both
    // sides because the first pass may start without it.
    after.erase("REPORT.TXT");
    auto expected = before;
    expected.erase("REPORT.TXT");
    EXPECT_EQ(after, expected);
  }
  EXPECT_NE(Report().find("NOVERDICT\tthe ZIP holds data that its central directory does not list"),
            std::string::npos)
      << Report();
  EXPECT_NE(Report().find("NOVERDICT\tthe ZIP has data after its end record (TRAIL.ZIP)"),
            std::string::npos)
      << Report();
}

TEST_F(ArchiverAttackTest, UnusualButSoundArchivesAreVerified) {
  const std::string readme = drive_.ReadFile("SRC/README.TXT");
  ASSERT_EQ(
      RunHostTool("7zz", {"a", "-tzip", "-mm=LZMA", drive_.HostPath("UP/LZMA.ZIP"), "README.TXT"},
                  drive_.HostPath("SRC")),
      0);
  Host("jlha", {"a", drive_.HostPath("SRC/G.LZH"), "README.TXT"});
  Host("arj", {"a", "-y", drive_.HostPath("SRC/G.ARJ"), "README.TXT"});
  Host("zip", {"-q", drive_.HostPath("SRC/G.ZIP"), "README.TXT"});
  const std::string lzh = ReadHostFile(drive_.HostPath("SRC/G.LZH"));
  // The same LZH bytes under a text extension and under none: the name gives no hint, so the
  // format has to be told from the content.
  WriteHostFile(drive_.HostPath("UP/GAME.TXT"), lzh);
  WriteHostFile(drive_.HostPath("UP/GAME"), lzh);
  // Self-extractors: an MZ stub in front of each.
  const std::string stub = "MZ" + NoisyText(4000, 11);
  WriteHostFile(drive_.HostPath("UP/LSFX.EXE"), stub + lzh);
  WriteHostFile(drive_.HostPath("UP/ASFX.EXE"), stub + ReadHostFile(drive_.HostPath("SRC/G.ARJ")));
  WriteHostFile(drive_.HostPath("UP/ZSFX.EXE"), stub + ReadHostFile(drive_.HostPath("SRC/G.ZIP")));
  // ZIP offsets have to be moved past the stub. The LZH and ARJ self-extractors above get no such
  // step and are used as joined.
  RunHostTool("zip", {"-qA", drive_.HostPath("UP/ZSFX.EXE")}, drive_.HostPath("SRC"));
  // One name with a second extension and one without a dot, both around the same sound ARJ.
  WriteHostFile(drive_.HostPath("UP/GAME.GIF.ARJ"), ReadHostFile(drive_.HostPath("SRC/G.ARJ")));
  WriteHostFile(drive_.HostPath("UP/GAMEARJ"), ReadHostFile(drive_.HostPath("SRC/G.ARJ")));
  struct Case {
    const char* program;
    const char* test;     // the command word or switch for a test
    const char* extract;  // and for an extraction
    const char* name;
  };
  const Case cases[] = {
      {"PKUNZIP.EXE", "-t", "-O", "LZMA.ZIP"}, {"LHA.EXE", "t", "e", "GAME.TXT"},
      {"LHA.EXE", "t", "e", "GAME"},           {"LHA.EXE", "t", "e", "LSFX.EXE"},
      {"ARJ.EXE", "t", "e", "ASFX.EXE"},       {"ARJ.EXE", "t", "e", "GAME.GIF.ARJ"},
      {"ARJ.EXE", "t", "e", "GAMEARJ"},        {"PKUNZIP.EXE", "-t", "-O", "ZSFX.EXE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.name);
    const std::string archive = std::string("C:\\UP\\") + c.name;
    EXPECT_EQ(Run(c.program, {c.test, archive}), 0) << Report();
    EXPECT_EQ(Run(c.program, {c.extract, archive, "C:\\WORK\\"}), 0) << Report();
    // Stops the test if the member is absent or has company, since the read and the removal below
    // count on exactly this file.
    ASSERT_EQ(Work(), std::vector<std::string>{"README.TXT"});
    EXPECT_EQ(drive_.ReadFile("WORK/README.TXT"), readme);
    // Empties WORK for the next case. A README.TXT left here would let an extraction that wrote
    // nothing pass, as all cases hold the same text.
    fs::remove(drive_.HostPath("WORK/README.TXT"));
  }
  EXPECT_TRUE(OursInTmp().empty());
}

TEST_F(ArchiverAttackTest, AGarbledArjAndAnUndocumentedStatusAreNoVerdictNeverDamage) {
  Host("arj", {"a", "-y", "-gsecret", drive_.HostPath("UP/G.ARJ"), "README.TXT"});
  // The same garbled bytes under a name with two extensions must end the same way, for the test as
  // well as for the extraction.
  WriteHostFile(drive_.HostPath("UP/GAME.GIF.ARJ"), ReadHostFile(drive_.HostPath("UP/G.ARJ")));
  for (const char* name : {"G.ARJ", "GAME.GIF.ARJ"}) {
    EXPECT_EQ(Run("ARJ.EXE", {"t", std::string("C:\\UP\\") + name}), kNoVerdict) << name;
    EXPECT_EQ(Run("ARJ.EXE", {"e", "-y", std::string("C:\\UP\\") + name, "C:\\WORK\\"}),
              kNoVerdict);
  }
  EXPECT_NE(Report().find("NOVERDICT\tthe content is encrypted (a garbled member in G.ARJ)\n"),
            std::string::npos)
      << Report();
  // Covers the four runs so far: a member that cannot be read without its password must not be
  // reported as a broken archive.
  EXPECT_EQ(Report().find("DAMAGED"), std::string::npos) << Report();

  // An unzip that ends with a status it does not document.
  Host("zip", {"-q", drive_.HostPath("UP/SOUND.ZIP"), "README.TXT"});
  drive_.MakeDir("ODD");
  // A shell script stands in for unzip. Its directory comes first in the PATH given below, which
  // replaces the default one, so it is found before the real tool. The archive itself is sound,
  // which leaves the status 127 as the sole reason for no verdict.
  drive_.WriteFile("ODD/unzip", "#!/bin/sh\nexit 127\n");
  fs::permissions(drive_.HostPath("ODD/unzip"), fs::perms::owner_exec, fs::perm_options::add);
  EXPECT_EQ(Run("PKUNZIP.EXE", {"-t", "C:\\UP\\SOUND.ZIP"},
                {"PATH=" + drive_.HostPath("ODD") + ":/usr/bin:/bin"}),
            kNoVerdict);
  EXPECT_NE(Report().find("NOVERDICT\tunzip ended with status 127 on SOUND.ZIP"), std::string::npos)
      << Report();
  EXPECT_TRUE(Work().empty());
  EXPECT_TRUE(OursInTmp().empty());
}

TEST_F(ArchiverAttackTest, NothingOfOursStaysInTmpAfterATimeLimitOrAKill) {
  Host("zip", {"-q", drive_.HostPath("UP/SOUND.ZIP"), "README.TXT", "GAME.EXE"});
  // An unzip that unpacks part of the archive and then hangs.
  drive_.MakeDir("SLOW");
  // The loop leaves the last argument in $last, which must be the directory to unpack into. exec
  // puts sleep in the place of the shell, so a signal to that process ends the wait itself and
  // leaves no sleeping child.
  drive_.WriteFile("SLOW/unzip",
                   "#!/bin/sh\nfor a; do last=$a; done\necho partial > \"$last/PART.BIN\"\n"
                   "exec sleep 600\n");
  fs::permissions(drive_.HostPath("SLOW/unzip"), fs::perms::owner_exec, fs::perm_options::add);
  const std::string slow_path = "PATH=" + drive_.HostPath("SLOW") + ":/usr/bin:/bin";
  // The limit of 1 second falls well inside the 600 seconds of sleep, with PART.BIN already
  // written: both the staging and the partial file must be gone afterwards.
  EXPECT_EQ(Run("PKUNZIP.EXE", {"-O", "C:\\UP\\SOUND.ZIP", "C:\\WORK"},
                {slow_path, "KELVANE_TOOL_TIMEOUT=1"}),
            kNoVerdict);
  EXPECT_TRUE(OursInTmp().empty());
  EXPECT_TRUE(Work().empty());
  EXPECT_NE(Report().find("NOVERDICT\tunzip ran past its time limit"), std::string::npos)
      << Report();

  // Killed outright mid-extraction, a stand-in leaves its staging; the next one removes it.
  const int pid =
      StartChild(StandIn("PKUNZIP.EXE", {"-O", "C:\\UP\\SOUND.ZIP", "C:\\WORK"}, {slow_path}));
  // Guards the kill below: a pid of 0 would signal the test's own process group and -1 every
  // process it may signal.
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 200 && !fs::exists(drive_.HostPath("TMP")); ++i) usleep(10000);
  bool staged = false;
  // Polls for up to 500 x 10 ms, about 5 seconds. The name of the staging directory is not known
  // here, so each entry of TMP is tried; PART.BIN shows that the extraction is really under way.
  for (int i = 0; i < 500 && !staged; ++i) {
    for (const std::string& name : OursInTmp()) {
      staged = staged || fs::exists(drive_.HostPath("TMP/" + name + "/out/PART.BIN"));
    }
    if (!staged) usleep(10000);
  }
  ASSERT_TRUE(staged) << "the slow unzip never began";
  kill(pid, SIGKILL);
  // Waits until the process is really gone, so that the checks below do not race with its end.
  AwaitChild(pid);
  // Shows that there is something to remove; without it the last check on TMP could pass for no
  // reason.
  EXPECT_FALSE(OursInTmp().empty());
  // Runs with the default PATH and so the real unzip. It is a mere test of the archive, yet it has
  // to clear what the killed extraction left.
  EXPECT_EQ(Run("PKUNZIP.EXE", {"-t", "C:\\UP\\SOUND.ZIP"}), 0);
  EXPECT_TRUE(OursInTmp().empty());
  EXPECT_TRUE(Work().empty());
}

}  // namespace
}  // namespace kelvane::test
