/*
 * Turns text into key scripts, hands those keys to the setup, and reads back what the screen
 * showed. NextKey stores a snapshot at each request, and ShownAtAWait later searches the snapshots
 * row by row, so a text that wraps onto a second row is not found.
 */
#include "tests/setup/setup_harness.h"

#include <algorithm>

#include "common/tag_records.h"
#include "tests/support/records_fixture.h"

namespace kelvane::test {

std::vector<std::uint16_t> TypedKeys(std::string_view text) {
  std::vector<std::uint16_t> keys;
  for (const char c : text) {
    if (c == '\r') {
      keys.push_back(pc::kKeyEnter);
    } else if (c == '\x1b') {
      keys.push_back(pc::kKeyEsc);
    } else {
      // Goes through an unsigned byte so that characters above 127 are not sign-extended: 0xE1
      // must give 0x00E1, not 0xFFE1.
      keys.push_back(static_cast<std::uint8_t>(c));
    }
  }
  return keys;
}

std::vector<std::uint16_t> ReplaceField(std::string_view text) {
  std::vector<std::uint16_t> keys{pc::kKeyHome};
  // A fixed count, so the caller need not know how long the old text is.
  keys.insert(keys.end(), 255, pc::kKeyDel);
  const std::vector<std::uint16_t> typed = TypedKeys(text);
  keys.insert(keys.end(), typed.begin(), typed.end());
  keys.push_back(pc::kKeyEnter);
  return keys;
}

std::string StatusDatBytes() {
  RecordBytes s(kStatusRecordSize);
  s.Text(0, "C:\\BBS\\ALTFILE\\")
      .Text(814, "C:\\BBS\\GFILES\\")
      .Text(858, "The Test Board")
      .Text(909, "Sam SysOp");
  return std::string(s.bytes().begin(), s.bytes().end());
}

std::optional<std::uint16_t> ScriptedKeys::NextKey() {
  // Noted before the queue is checked, so a request that finds no key is counted as well.
  waits_.push_back({screen_.Image(), screen_.WhereX(), screen_.WhereY(), screen_.GetCursorShape()});
  if (keys_.empty()) return std::nullopt;
  const std::uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

SetupHarness::SetupHarness() {
  drive.MakeDir("KELVANE");
  drive.Dos().ChangeDirectory("C:\\KELVANE");
}

setup::SetupServices SetupHarness::Services() {
  return {drive.Dos(), screen, input, speaker, clock, env, lender, default_interpreter};
}

std::string ImageRow(const pc::ScreenImage& image, int row) {
  std::string text;
  for (int col = 1; col <= pc::kScreenColumns; ++col) {
    // A cell takes two bytes, the character first. With 80 columns, row 2 column 1 is at (1 * 80 +
    // 0) * 2 = 160.
    text += static_cast<char>(image[(static_cast<std::size_t>(row - 1) * pc::kScreenColumns +
                                     static_cast<std::size_t>(col - 1)) *
                                    2]);
  }
  // For a blank row the search gives npos, and adding 1 wraps to 0, which clears the text.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string SetupHarness::Row(int row) const {
  return ImageRow(screen.Image(), row);
}

std::string SetupHarness::ScreenText() const {
  std::string text;
  for (int row = 1; row <= pc::kScreenRows; ++row) text += Row(row) + "\n";
  return text;
}

std::vector<pc::ScreenImage> SetupHarness::Frames() const {
  const std::string log = drive.ReadFile("SCREEN.LOG");
  std::vector<pc::ScreenImage> frames;
  // An incomplete frame at the end of the log is left out.
  for (std::size_t at = 0; at + pc::kScreenImageBytes <= log.size(); at += pc::kScreenImageBytes) {
    pc::ScreenImage& frame = frames.emplace_back();
    std::copy_n(log.begin() + static_cast<std::ptrdiff_t>(at), pc::kScreenImageBytes,
                frame.begin());
  }
  return frames;
}

bool SetupHarness::ShownAtAWait(std::string_view text) const {
  return std::any_of(keys.Waits().begin(), keys.Waits().end(),
                     [&](const WaitSnapshot& wait) { return Shows(wait.image, text); });
}

bool SetupHarness::Shows(const pc::ScreenImage& image, std::string_view text) {
  for (int row = 1; row <= pc::kScreenRows; ++row) {
    if (ImageRow(image, row).find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace kelvane::test
