// Whole runs of build/kelvn690 whose upload is a host entry DOS has no word for: a FIFO under
// the upload's name. Nothing may wait on it for ever, and the tree is as it was afterwards.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/scripted_programs.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

// Every entry below `root` but the run's own files: a file with its bytes, a directory, and
// any other kind by its kind alone (a FIFO is never opened, which could wait for ever).
std::map<std::string, std::string> Entries(const std::string& root) {
  const std::vector<std::string> run_writes = {"BBS/GFILES/SYSOP.LOG", "KELVANE/KELVANE.ERR",
                                               "BIN/CALLS.LOG", "SCREEN.LOG", "UP/DIR1"};
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    bool skipped = false;
    for (const std::string& name : run_writes) skipped = skipped || relative == name;
    if (skipped) continue;
    const fs::file_status status = entry.symlink_status();
    if (fs::is_directory(status)) {
      entries[relative] = "<dir>";
    } else if (fs::is_fifo(status)) {
      entries[relative] = "<fifo>";
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(entry.path(), std::ios::binary);
      entries[relative] = std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      entries[relative] = "<other>";
    }
  }
  return entries;
}

// The child's exit status, or nullopt when it had not ended after `limit` (it is killed then).
std::optional<int> AwaitWithin(int pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  AwaitChild(pid);
  return std::nullopt;
}

// A FIFO in place of the upload, listed in DIR1 and with the programs ready: the run finds no
// file of that name, says so and ends at once; no stage opens the FIFO and waits for a writer.
TEST(UploadEntriesRunTest, AFifoAsTheUploadIsNotFoundAndNothingWaitsOnIt) {
  TempDrive drive;
  BbsTree tree(drive.Root());
  tree.dir_entries = {{"GAMES   .ZIP", "Some games", 99}, {"OTHER   .ZIP", "Another", 98}};
  tree.Write();
  ScriptedPrograms programs{drive};
  programs.Install("PKUNZIP.EXE", 0);
  programs.Install("SCAN.EXE", 0);
  drive.WriteFile("UP/OTHER.ZIP", "another caller's upload");
  ASSERT_EQ(mkfifo(drive.HostPath("UP/GAMES.ZIP").c_str(), 0666), 0);
  const auto before = Entries(drive.Root());

  const ChildRun child{
      KELVANE_BUILD_DIR "/kelvn690",
      {"0", "0", "1", "C:\\UP\\", "GAMES.ZIP", "DIR1"},
      {"KELVANE_DRIVES=" + drive.DrivesSpec(), "KELVANE_SCREEN_LOG=" + drive.HostPath("SCREEN.LOG"),
       std::string("KELVANE_PATH=") + ScriptedPrograms::kDosPath, "PATH=/usr/bin:/bin"},
      drive.HostPath("KELVANE")};
  const int pid = StartChild(child);
  ASSERT_GT(pid, 0);
  const std::optional<int> code = AwaitWithin(pid, std::chrono::seconds(60));
  const std::string log = tree.ReadFile("BBS/GFILES/SYSOP.LOG");
  const std::string errors = tree.ReadFile("KELVANE/KELVANE.ERR");
  const std::string evidence = "\nSYSOP.LOG:\n" + log + "\nKELVANE.ERR:\n" + errors +
                               "\nscreens:\n" + ScreensAsText(drive.ReadFile("SCREEN.LOG"));
  ASSERT_TRUE(code.has_value()) << "the run was still waiting after 60 s" << evidence;

  EXPECT_EQ(*code, 2) << evidence;
  EXPECT_NE(log.find("GAMES.ZIP Not Found Kelvane Aborted"), std::string::npos) << evidence;
  EXPECT_NE(errors.find("[Error=18]  [C:\\UP\\GAMES.ZIP] File Not Found..."), std::string::npos)
      << evidence;
  EXPECT_EQ(log.find("No Virus was detected"), std::string::npos) << evidence;
  EXPECT_TRUE(programs.Calls().empty());
  EXPECT_EQ(Entries(drive.Root()), before);
}

}  // namespace
}  // namespace kelvane::test
