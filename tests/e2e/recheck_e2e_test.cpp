// `kelvn690 --recheck`: the uploads held because their checks did not finish go through the
// checks again; one that now passes goes back under its own name, never over another file.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/tag_records.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

class RecheckTest : public ::testing::Test {
 protected:
  RecheckTest() : tree(drive.Root()) {
    tree.dir_entries = {{"GOOD    .TXT", "Now clean", 99},
                        {"BAD     .TXT", "Still failing", 99},
                        {"TAKEN   .TXT", "Name taken", 99}};
    tree.Write();
  }

  // SCAN.EXE as the board has it now: `body` decides on the path it is given ($4).
  void InstallScanner(const std::string& body) {
    drive.WriteFile("BIN/SCAN.EXE", "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(drive.HostPath("BIN/SCAN.EXE"), std::filesystem::perms::owner_all);
  }

  std::vector<std::string> Env() const {
    return {"KELVANE_DRIVES=" + drive.DrivesSpec(), "KELVANE_PATH=C:\\BIN", "PATH=/usr/bin:/bin"};
  }

  int Scan(const std::string& upload) {
    return RunChild({KELVANE_BUILD_DIR "/kelvn690",
                     {"0", "0", "1", "C:\\UP\\", upload, "DIR1"},
                     Env(),
                     drive.HostPath("KELVANE")});
  }

  // Runs the recheck and returns its exit code; its stdout goes to `out`.
  int Recheck(std::string& out) {
    const std::string out_path = drive.HostPath("RECHECK.OUT");
    const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ChildRun child{KELVANE_BUILD_DIR "/kelvn690", {"--recheck"}, Env(), drive.HostPath("KELVANE")};
    child.stdio_fd = fd;
    const int code = RunChild(child);
    close(fd);
    out = ReadHostFile(out_path);
    return code;
  }

  DirRecord Listed(int record) const {
    const std::string bytes = tree.ReadFile("UP/DIR1");
    std::array<std::uint8_t, kDirRecordSize> raw{};
    std::copy_n(bytes.begin() + record * kDirRecordSize, kDirRecordSize, raw.begin());
    return DecodeDirRecord(raw);
  }

  std::string Log() const { return tree.ReadFile("BBS/GFILES/SYSOP.LOG"); }

  TempDrive drive;
  BbsTree tree;
};

TEST_F(RecheckTest, WhatNowPassesGoesBackWhatStillFailsOrWhoseNameIsTakenStaysHeld) {
  // The scanner has no database: every upload is held.
  InstallScanner("exit 2");
  for (const char* name : {"GOOD.TXT", "BAD.TXT", "TAKEN.TXT"}) {
    drive.WriteFile(std::string("UP/") + name, std::string(300, name[0]));
    ASSERT_EQ(Scan(name), 3) << name << Log();
    ExpectHeld(drive, "UP", name, std::string(300, name[0]));
  }
  const std::string listing_before = tree.ReadFile("UP/DIR1");
  // Meanwhile another caller's TAKEN.TXT arrived, and the scanner answers again, except for
  // BAD.TXT.
  drive.WriteFile("UP/TAKEN.TXT", "someone else's");
  InstallScanner("case \"$4\" in *BAD.TXT) exit 2 ;; esac\nexit 0");

  std::string out;
  EXPECT_EQ(Recheck(out), 3) << out << Log();

  EXPECT_NE(out.find("released C:\\KELVANE\\HOLD\\GOOD.TXT to C:\\UP\\GOOD.TXT\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("kept C:\\KELVANE\\HOLD\\BAD.TXT: not verified: Virus scan: SCAN.EXE "
                     "returned 2, which is no verdict\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("kept C:\\KELVANE\\HOLD\\TAKEN.TXT: clean now, but C:\\UP\\TAKEN.TXT is "
                     "taken by another file\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(drive.ReadFile("UP/GOOD.TXT"), std::string(300, 'G'));
  EXPECT_FALSE(drive.Exists("KELVANE/HOLD/GOOD.TXT"));
  EXPECT_FALSE(drive.Exists("KELVANE/HOLD/GOOD.TXT.KVH"));
  ExpectHeld(drive, "UP", "BAD.TXT", std::string(300, 'B'));
  EXPECT_EQ(drive.ReadFile("UP/TAKEN.TXT"), "someone else's");
  EXPECT_EQ(drive.ReadFile("KELVANE/HOLD/TAKEN.TXT"), std::string(300, 'T'));
  EXPECT_TRUE(drive.Exists("KELVANE/HOLD/TAKEN.TXT.KVH"));
  // The released upload's record lists it; no record was added or lost.
  EXPECT_EQ(tree.ReadFile("UP/DIR1").size(), listing_before.size());
  EXPECT_EQ(Listed(1).Name, "GOOD    .TXT");
  EXPECT_EQ(Listed(1).SizeBlocks, 2);
  EXPECT_NE(Log().find("GOOD.TXT\x03"
                       "3 checked again, clean, back in \x03"
                       "2C:\\UP\\"),
            std::string::npos)
      << Log();

  // Once the name is free and the scanner answers for all, the rest go back too.
  std::filesystem::remove(drive.HostPath("UP/TAKEN.TXT"));
  InstallScanner("exit 0");
  EXPECT_EQ(Recheck(out), 0) << out;
  EXPECT_EQ(drive.ReadFile("UP/TAKEN.TXT"), std::string(300, 'T'));
  EXPECT_EQ(drive.ReadFile("UP/BAD.TXT"), std::string(300, 'B'));
  EXPECT_EQ(Recheck(out), 0) << out;
  EXPECT_NE(out.find("nothing is held in C:\\KELVANE\\HOLD"), std::string::npos) << out;
}

TEST_F(RecheckTest, AHeldUploadFoundInfectedOnRecheckStaysHeldAndNobodyIsPenalised) {
  InstallScanner("exit 2");
  drive.WriteFile("UP/GOOD.TXT", "now known as a virus");
  ASSERT_EQ(Scan("GOOD.TXT"), 3);
  const std::string users = tree.ReadFile("BBS/GFILES/USER.LST");
  InstallScanner("exit 1");
  std::string out;
  EXPECT_EQ(Recheck(out), 3) << out;
  EXPECT_NE(out.find("kept C:\\KELVANE\\HOLD\\GOOD.TXT: a virus was found"), std::string::npos)
      << out;
  ExpectHeld(drive, "UP", "GOOD.TXT", "now known as a virus");
  EXPECT_FALSE(drive.Exists("VIRUS/GOOD.TXT"));
  EXPECT_EQ(tree.ReadFile("BBS/GFILES/USER.LST"), users);
}

}  // namespace
}  // namespace kelvane::test
