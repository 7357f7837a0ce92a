// The local screen on a real terminal: build/kelvn690 in local mode inside an 80x25 tmux
// window; what tmux shows while the virus scan runs is compared with the screen log.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/cp437.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

constexpr std::size_t kScreenBytes = 4000;

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string WithoutTrailingBlanks(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

using Row = std::vector<std::string>;  // 80 cells, each one character in UTF-8

// Row `row` (1-based) of a 4000-byte frame as the terminal shows it: CP437 in UTF-8.
Row FrameRow(const std::string& log, std::size_t frame, int row) {
  Row cells;
  for (int col = 1; col <= 80; ++col) {
    const std::size_t at = frame + static_cast<std::size_t>(((row - 1) * 80 + col - 1) * 2);
    cells.push_back(pc::Cp437ToUtf8(static_cast<std::uint8_t>(log[at])));
  }
  return cells;
}

// A line of the pane, cut into its characters and filled with blanks to 80.
Row PaneRow(const std::string& line) {
  Row cells;
  for (std::size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    const std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    cells.push_back(line.substr(i, length));
    i += length;
  }
  while (cells.size() < 80) cells.emplace_back(" ");
  return cells;
}

std::string Joined(const Row& cells) {
  std::string text;
  for (const std::string& cell : cells) text += cell;
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(WithoutTrailingBlanks(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

class TerminalRunTest : public ::testing::Test {
 protected:
  TerminalRunTest() : tree(drive.Root()) {
    tree.dir_entries = {{"NOTES   .TXT", "Meeting notes", 1}};
    tree.Write();
    tree.WriteFile("UP/NOTES.TXT", "notes\r\n");
    // A virus scanner that holds the run on the status screen until the test has looked.
    const std::string scanning = drive.HostPath("SCANNING");
    const std::string go = drive.HostPath("GO");
    tree.WriteFile("BIN/SCAN.EXE", "#!/bin/sh\n: > " + Quoted(scanning) + "\ni=0\nwhile [ ! -e " +
                                       Quoted(go) +
                                       " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); "
                                       "done\nexit 0\n");
    std::filesystem::permissions(drive.HostPath("BIN/SCAN.EXE"), std::filesystem::perms::owner_all);
    tree.WriteFile("TMUX.CONF", "set -g status off\n");
  }

  // Runs tmux on the test's own server; its exit status.
  int Tmux(std::vector<std::string> args, const std::string& output_path = "") {
    std::vector<std::string> all = {"-L", socket_name, "-f", drive.HostPath("TMUX.CONF")};
    all.insert(all.end(), args.begin(), args.end());
    std::string command = "exec tmux";
    for (const std::string& arg : all) command += " " + Quoted(arg);
    if (!output_path.empty()) command += " > " + Quoted(output_path);
    return RunChild({"/bin/sh", {"-c", command}, {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"}, "/"});
  }

  TempDrive drive;
  BbsTree tree;
  std::string socket_name = "kelvane-test-" + std::to_string(::getpid());
};

TEST_F(TerminalRunTest, TheStatusScreenInAnEightyByTwentyFiveTerminalMatchesVideoMemory) {
  if (!std::filesystem::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
  const std::string scanner = std::string("cd ") + Quoted(drive.HostPath("KELVANE")) +
                              " && exec env -i KELVANE_DRIVES=" + Quoted(drive.DrivesSpec()) +
                              " KELVANE_SCREEN_LOG=" + Quoted(drive.HostPath("SCREEN.LOG")) +
                              " 'KELVANE_PATH=C:\\BIN' PATH=/usr/bin:/bin TERM=xterm " +
                              Quoted(KELVANE_BUILD_DIR "/kelvn690") +
                              " 0 0 1 'C:\\UP\\' NOTES.TXT DIR1";
  ASSERT_EQ(Tmux({"new-session", "-d", "-x", "80", "-y", "25", "-s", "kv", scanner}), 0);

  // Wait (bounded) for the scan, then for two captures in a row that agree, so that tmux has
  // taken in everything the mirror wrote before the scan started.
  bool scanning = false;
  for (int i = 0; i < 600 && !scanning; ++i) {
    scanning = std::filesystem::exists(drive.HostPath("SCANNING"));
    if (!scanning) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string shown;
  std::string previous;
  for (int i = 0; i < 40 && scanning; ++i) {
    ASSERT_EQ(Tmux({"capture-pane", "-p", "-N", "-t", "kv"}, drive.HostPath("PANE.TXT")), 0);
    shown = drive.ReadFile("PANE.TXT");
    if (shown == previous) break;
    previous = shown;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  tree.WriteFile("GO", "");
  for (int i = 0; i < 600 && Tmux({"has-session", "-t", "kv"}) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Tmux({"kill-server"});
  ASSERT_TRUE(scanning) << "the scan never started";

  // The frame before the final clear is the status screen as the run left it: after the scan
  // only the activity line (row 21) changed and labels were added to empty stage slots.
  const std::string log = drive.ReadFile("SCREEN.LOG");
  ASSERT_GE(log.size(), 2 * kScreenBytes);
  const std::size_t frame = log.size() - 2 * kScreenBytes;
  const std::vector<std::string> pane = Lines(shown);
  ASSERT_EQ(pane.size(), 25u) << shown;
  for (int row = 1; row <= 25; ++row) {
    if (row == 21) continue;
    Row want = FrameRow(log, frame, row);
    Row got = PaneRow(pane[static_cast<std::size_t>(row - 1)]);
    if (row == 15) {
      // The free space moves while the run goes on; its place and length are what counts.
      for (Row* cells : {&want, &got}) {
        for (std::size_t col = 52; col <= 77 && col <= cells->size(); ++col) {
          std::string& cell = (*cells)[col - 1];
          if (cell.size() == 1 && cell[0] >= '0' && cell[0] <= '9') cell = "#";
        }
      }
    }
    ASSERT_EQ(got.size(), 80u) << "row " << row << " is wider than the terminal";
    const bool stage_slot = row % 2 == 0 && row <= 18;
    bool slot_empty = true;
    for (int col = 3; col <= 28; ++col) slot_empty = slot_empty && got[col - 1] == " ";
    if (stage_slot && slot_empty) {
      for (int col = 3; col <= 28; ++col) got[col - 1] = want[col - 1];
    }
    EXPECT_EQ(Joined(got), Joined(want)) << "row " << row << "\n" << ScreensAsText(log);
  }
}

}  // namespace
}  // namespace kelvane::test
