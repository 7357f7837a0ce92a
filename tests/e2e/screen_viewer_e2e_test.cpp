// kelvane-screen as a SysOp runs it: on a screen log made here byte by byte, one line per
// command line, with its exit code, stdout and stderr.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

constexpr std::size_t kFrameBytes = 4000;

// Frame `n` of the test log: blanks in 07h, "Frame n" framed by box corners in row 1, and
// row 25 ending in its number in the last cell.
std::string MakeFrame(int n) {
  std::string frame;
  for (std::size_t i = 0; i < kFrameBytes / 2; ++i) frame += std::string(" \x07", 2);
  const std::string top = "\xC9\xCD Frame " + std::to_string(n) + " \xCD\xBB";
  for (std::size_t i = 0; i < top.size(); ++i) {
    frame[i * 2] = top[i];
    frame[i * 2 + 1] = '\x1E';
  }
  frame[kFrameBytes - 2] = static_cast<char>('0' + n);
  return frame;
}

// What kelvane-screen prints for MakeFrame(n).
std::string FrameText(int n) {
  std::string text = "\u2554\u2550 Frame " + std::to_string(n) + " \u2550\u2557\n";
  for (int row = 2; row <= 24; ++row) text += "\n";
  return text + std::string(79, ' ') + std::to_string(n) + "\n";
}

struct Said {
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

Said RunViewer(const TempDrive& drive, const std::vector<std::string>& args) {
  const std::string out_path = drive.HostPath("OUT.TXT", 'D');
  const std::string err_path = drive.HostPath("ERR.TXT", 'D');
  const int out_fd = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int err_fd = open(err_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  Said said;
  if (out_fd >= 0 && err_fd >= 0) {
    ChildRun child{KELVANE_BUILD_DIR "/kelvane-screen", args, {"PATH=/usr/bin:/bin"}, drive.Root()};
    child.stdio_fd = out_fd;
    child.stderr_fd = err_fd;
    said.status = RunChild(child);
    said.out = Slurp(out_fd);
    said.err = Slurp(err_fd);
  }
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  return said;
}

TEST(ScreenViewerTest, PrintsTheFrameAskedForOrSaysWhyNot) {
  TempDrive drive("D");  // C: the logs, D: the viewer's captured output
  drive.WriteFile("THREE.LOG", MakeFrame(1) + MakeFrame(2) + MakeFrame(3));
  // As a run logs them: its screens, then the blank one it left as it ended.
  std::string blank;
  for (std::size_t i = 0; i < kFrameBytes / 2; ++i) blank += std::string("\0\x07", 2);
  drive.WriteFile("RUN.LOG", MakeFrame(1) + MakeFrame(2) + blank + blank);
  drive.WriteFile("BLANK.LOG", blank + blank);
  // A writer stopped part-way through frame 3.
  drive.WriteFile("CUT.LOG", MakeFrame(1) + MakeFrame(2) + MakeFrame(3).substr(0, 1234));
  drive.WriteFile("SHORT.LOG", MakeFrame(1).substr(0, kFrameBytes - 1));
  drive.WriteFile("EMPTY.LOG", "");
  drive.MakeDir("A_DIR");
  const std::string three = drive.HostPath("THREE.LOG");
  const std::string cut = drive.HostPath("CUT.LOG");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;       ///< the whole of stdout
    std::string err_says;  ///< part of stderr ("" when stderr is to be empty)
  };
  const Case cases[] = {
      {{three}, 0, FrameText(3), ""},
      {{three, "1"}, 0, FrameText(1), ""},
      {{three, "2"}, 0, FrameText(2), ""},
      {{three, "3"}, 0, FrameText(3), ""},
      {{three, "4"}, 1, "", "there is no frame 4: " + three + " holds 3 frames, 1 to 3"},
      {{three, "0"}, 1, "", "there is no frame 0: "},
      {{three, "99999999999999999999"}, 1, "", "there is no frame 99999999999999999999: "},
      {{drive.HostPath("RUN.LOG")}, 0, FrameText(2), ""},
      {{drive.HostPath("RUN.LOG"), "4"}, 0, std::string(25, '\n'), ""},
      {{drive.HostPath("BLANK.LOG")}, 0, std::string(25, '\n'), ""},
      {{cut}, 0, FrameText(2), "ends in 1234 bytes of a cut-off frame, left out"},
      {{cut, "1"}, 0, FrameText(1), "ends in 1234 bytes of a cut-off frame"},
      {{cut, "3"}, 1, "", "there is no frame 3: " + cut + " holds 2 frames, 1 to 2"},
      {{drive.HostPath("SHORT.LOG")}, 1, "", "holds no whole screen frame (3999 bytes"},
      {{drive.HostPath("EMPTY.LOG")}, 1, "", "holds no whole screen frame (0 bytes"},
      {{drive.HostPath("NONE.LOG")}, 1, "", "cannot read " + drive.HostPath("NONE.LOG")},
      {{drive.HostPath("A_DIR")}, 1, "", "not a regular file"},
      {{three, "x"}, 2, "", "N is a frame number (1 for the first): x"},
      {{three, "-1"}, 2, "", "N is a frame number"},
      {{three, ""}, 2, "", "N is a frame number"},
      {{}, 2, "", "Usage: kelvane-screen FILE [N]"},
      {{three, "1", "2"}, 2, "", "Usage: kelvane-screen FILE [N]"},
      {{"--all", three}, 2, "", "no option --all"},
  };
  for (const Case& c : cases) {
    std::string label = "kelvane-screen";
    for (const std::string& arg : c.args) label += " '" + arg + "'";
    const Said said = RunViewer(drive, c.args);
    EXPECT_EQ(said.status, c.status) << label << "\n" << said.err;
    EXPECT_EQ(said.out, c.out) << label;
    if (c.err_says.empty()) {
      EXPECT_EQ(said.err, "") << label;
    } else {
      EXPECT_NE(said.err.find(c.err_says), std::string::npos) << label << "\n" << said.err;
    }
  }
}

}  // namespace
}  // namespace kelvane::test
