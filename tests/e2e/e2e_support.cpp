/*
 * Helpers shared by the end-to-end tests: they prepare input bytes and signature lines, describe a
 * scanner run as a ChildRun, and read back what the run left behind. A test writes its upload and
 * signature database first, passes the result of ScannerWithStandIns to RunChild, then checks the
 * hold directory with ExpectHeld. The screen log and SysOp's log are turned into plain text for
 * failure messages.
 */
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "tests/e2e/child_process.h"
#include "tests/support/log_text.h"

namespace kelvane::test {
namespace {

// One frame is 25 rows of 80 cells at two bytes each: 25 * 80 * 2 = 4000. The three constants must
// change together.
constexpr std::size_t kScreenBytes = 4000;
constexpr int kRows = 25;
constexpr int kColumns = 80;

}  // namespace

std::string ScreensAsText(const std::string& screen_log) {
  std::string text;
  // A trailing piece shorter than a whole frame is dropped, so the cell index below stays within
  // the log.
  for (std::size_t frame = 0; frame + kScreenBytes <= screen_log.size(); frame += kScreenBytes) {
    text += "--- screen " + std::to_string(frame / kScreenBytes + 1) + "\n";
    for (int row = 0; row < kRows; ++row) {
      std::string line;
      for (int col = 0; col < kColumns; ++col) {
        // The character is the first byte of its cell and the second is skipped: row 1, column 2
        // is at (80 + 2) * 2 = 164.
        const auto ch = static_cast<unsigned char>(
            screen_log[frame + static_cast<std::size_t>(row * kColumns + col) * 2]);
        line += ch < 0x20 || ch >= 0x7F ? ' ' : static_cast<char>(ch);
      }
      // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
      // erased.
      line.erase(line.find_last_not_of(' ') + 1);
      text += line + "\n";
    }
  }
  return text;
}

// Returns -1 when the tool is in neither directory, so a test expecting 0 fails instead of passing
// without it.
int RunHostTool(std::string_view tool, const std::vector<std::string>& args,
                const std::string& cwd) {
  for (const char* dir : {"/usr/bin", "/bin"}) {
    const std::string program = std::string(dir) + "/" + std::string(tool);
    if (!std::filesystem::exists(program)) continue;
    return RunChild(ChildRun{program, args, {"PATH=/usr/bin:/bin", "HOME=" + cwd}, cwd});
  }
  return -1;
}

std::string EicarTestFile() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$") + "EICAR-STANDARD-" +
         "ANTIVIRUS-TEST-FILE!$H+H*";
}

std::string EicarHdbLine() {
  // The MD5 of EicarTestFile(); a wrong piece above makes every infected run come out clean.
  return "44d88612fea8a8f36de82e1278abb02f:68:Kelvane.Test.EICAR\n";
}

// Matches the test file's bytes at any offset, also inside a larger file, where the whole-file
// hash of EicarHdbLine cannot match.
std::string EicarBodyNdbLine() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : EicarTestFile()) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return "Kelvane.Test.EICAR.Body:0:*:" + hex + "\n";
}

std::string NoisyText(std::size_t size, std::uint32_t seed) {
  std::string text;
  text.reserve(size);
  std::uint32_t state = seed;
  // The same seed gives the same bytes, and a shorter size gives a prefix of a longer one. Seed 0
  // steps to 0x3C6EF35F, whose top byte 60 gives 0x21 + 60, "]". Output stays within 0x21 to 0x7E,
  // without spaces or line ends.
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    text += static_cast<char>(0x21 + (state >> 24) % 94);
  }
  return text;
}

// A file that cannot be opened reads as empty, the same as an empty one.
std::string ReadHostFile(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
    bytes.append(block, got);
  }
  std::fclose(file);
  return bytes;
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // ASSERT leaves just this function; the calling test goes on.
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Callers may alter the result before running it; the upload's name is args[4]. The drive needs
// roots T and W besides C.
ChildRun ScannerWithStandIns(const TempDrive& drive, const std::string& upload) {
  return ChildRun{
      KELVANE_BUILD_DIR "/kelvn690",
      {"0", "0", "1", "C:\\UP\\", upload, "DIR1"},
      {"KELVANE_DRIVES=" + drive.DrivesSpec() + ";D=" KELVANE_BUILD_DIR "/dosbin",
       "KELVANE_PATH=D:\\", "KELVANE_CLAMAV_DB=" + drive.HostPath("KELVANE/DB/KELVANE.HDB"),
       "KELVANE_SCREEN_LOG=" + drive.HostPath("SCREEN.LOG", 'W'), "KELVANE_TOOL_TIMEOUT=120",
       "TMPDIR=" + drive.Root('T'), "PATH=/usr/bin:/bin"},
      drive.HostPath("KELVANE")};
}

std::string StandInRunEvidence(const TempDrive& drive, const BbsTree& tree) {
  return "\nSYSOP.LOG:\n" + Visible(tree.ReadFile("BBS/GFILES/SYSOP.LOG")) + "\nKELVANE.ERR:\n" +
         Visible(tree.ReadFile("KELVANE/KELVANE.ERR")) + "\n" +
         ScreensAsText(drive.ReadFile("SCREEN.LOG", 'W'));
}

std::string ExpectHeld(const TempDrive& drive, const std::string& upload_dir,
                       const std::string& name, const std::string& bytes,
                       const std::string& hold_dir) {
  EXPECT_FALSE(drive.Exists(upload_dir + "/" + name)) << name << " is still in " << upload_dir;
  const std::string held = hold_dir + "/" + name;
  EXPECT_TRUE(drive.Exists(held)) << name << " is not in " << hold_dir;
  // Without a held file there is no note to check, and the caller gets an empty string.
  if (!drive.Exists(held)) return "";
  EXPECT_EQ(drive.ReadFile(held), bytes) << held;
  const std::string note = drive.ReadFile(held + ".KVH");
  EXPECT_NE(note.find("Kelvane held upload\r\n"), std::string::npos) << note;
  EXPECT_NE(note.find("Uploaded as: " + name + "\r\n"), std::string::npos) << note;
  EXPECT_NE(note.find("Reason: "), std::string::npos) << note;
  return note;
}

}  // namespace kelvane::test
