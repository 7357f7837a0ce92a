/*
 * Drives the setup editors for NOSCAN.LST and COMNTDIR.LST with scripted keystrokes, then checks
 * the bytes left in the list file and the text the operator saw. A ListSetup holds a harness with
 * a drive, a key queue and recorded screens, plus a Setup built on its services. A test puts a
 * list on the drive if it needs one, calls Edit with typed answers, then reads the file back and
 * looks at screens recorded at waits for a key. Configuration changes must come before Edit,
 * because the editors consult the switches and paths while they run.
 */
#include "setup/list_editors.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "common/text_lines.h"
#include "platform/dos/process_end.h"
#include "setup/questions.h"
#include "tests/setup/setup_harness.h"
#include "tests/support/records_fixture.h"

namespace kelvane::setup {
namespace {

using test::SetupHarness;
using test::TypedKeys;

constexpr const char* kNoScanHost = "KELVANE/NOSCAN.LST";
constexpr const char* kComntDirHost = "KELVANE/COMNTDIR.LST";
// What a NoScan list holds once it is created, before an entry is typed. The last three lines
// follow BbsPath, GfilesDir and AltfileDir from ListSetup, BbsPath gaining the backslash it lacks
// there, so those paths and this text must change together.
constexpr const char* kNewNoScanLines =
    "C:\\\r\nC:\\BBS\\\r\nC:\\BBS\\GFILES\\\r\nC:\\BBS\\ALTFILE\\\r\n";

// What Append keeps of a text file: an end-of-file mark in its last 128 bytes ends it.
std::string TextBeforeEndOfFileOf(const std::string& bytes) {
  // A 200-byte file is searched from offset 72. Up to 128 bytes the search starts at 0, since the
  // unsigned subtraction would wrap round.
  const std::size_t tail = bytes.size() > 128 ? bytes.size() - 128 : 0;
  const std::size_t mark = bytes.find('\x1a', tail);
  // The first mark in the tail wins. A mark further forward stays in the result, so a caller
  // recognises such a file by finding 1Ah in what comes back.
  return mark == std::string::npos ? bytes : bytes.substr(0, mark);
}

class ListSetup {
 public:
  ListSetup() {
    // An editor that asks for more keys than were typed now ends by dos::ProcessEnd, which Edit
    // turns into an exit code. A std::nullopt result therefore also shows that the typed answers
    // were enough.
    h.end_when_keys_run_out = true;
    setup.emplace(h.Services());
    setup->StartDir = "C:\\KELVANE";
    setup->cfg = DefaultScanConfig();
    setup->cfg.BbsPath = "C:\\BBS";
    setup->cfg.GfilesDir = "C:\\BBS\\GFILES\\";
    setup->cfg.AltfileDir = "C:\\BBS\\ALTFILE\\";
    setup->cfg.BoardName = "The Test Board";
    // EditNoScanList needs UseNoScan, and EditCommentDirList needs ZipComments or ArjComments;
    // with these off they return without asking or creating a file.
    setup->cfg.UseNoScan = true;
    setup->cfg.ZipComments = true;
  }

  // Runs `editor` on the typed answers; the exit code when it did not come back.
  std::optional<int> Edit(void (*editor)(Setup&), std::string_view typed) {
    h.keys.Add(TypedKeys(typed));
    try {
      editor(*setup);
    } catch (const dos::ProcessEnd& end) {
      return end.code;
    }
    return std::nullopt;
  }

  // The screen at the n-th wait for a key.
  const pc::ScreenImage& Wait(std::size_t n) const { return h.keys.Waits().at(n).image; }

  // The screen at the first wait that showed `text`; a blank screen when none did.
  pc::ScreenImage WaitShowing(std::string_view text) const {
    for (const test::WaitSnapshot& wait : h.keys.Waits()) {
      if (SetupHarness::Shows(wait.image, text)) return wait.image;
    }
    return {};
  }

  // The Setup is built from h.Services(), so h is declared first: it is constructed earlier and
  // destroyed later than the Setup.
  SetupHarness h;
  std::optional<Setup> setup;
};

TEST(EditNoScanList, NewFileGetsItsFourLinesThenTheEntries) {
  ListSetup s;
  // The first path is typed with four trailing backslashes and stored with one; D:\UP has none and
  // gains one. The last Enter, on a blank line, ends the editor.
  ASSERT_EQ(s.Edit(EditNoScanList, "c:\\bbs\\files\\\\\\\\\rD:\\UP\r\r"), std::nullopt);
  EXPECT_EQ(s.h.drive.ReadFile(kNoScanHost),
            std::string(kNewNoScanLines) + "c:\\bbs\\files\\\r\nD:\\UP\\\r\n");
  const std::vector<std::string> first = {
      "Because you have chosen to utilize the NOSCAN feature you will now",
      "need to enter the \"Upload Directories\" that Kelvane should NOT process",
      "Please end each entry with a trailing backslash ('\\').",
      "Just hit \"<ENTER>\" on a Blank line when you are done.",
      "Directory #1 =",
  };
  // Rows count from 1 and the header starts on row 5, so the prompt, first[4], belongs on row 9.
  // It says #1 although the new file already has four lines: here the numbering covers the typed
  // entries.
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(test::ImageRow(s.Wait(0), static_cast<int>(5 + i)), first[i]);
  }
  // The notice of the new file was cleared by the first header.
  EXPECT_FALSE(SetupHarness::Shows(s.Wait(0), "Making a NEW NoScan.Lst File..."));
  EXPECT_TRUE(SetupHarness::Shows(s.h.Frames().front(), "Making a NEW NoScan.Lst File..."));
  const pc::ScreenImage third = s.WaitShowing("Directory #3 =");
  EXPECT_EQ(test::ImageRow(third, 9), "Directory #3 =");
  EXPECT_TRUE(SetupHarness::Shows(third, "need to enter the \"Upload Directories\""));
}

TEST(EditNoScanList, ExistingFileIsCountedAndExtendedAtItsEnd) {
  struct Case {
    const char* name;
    std::string before;
    std::string count_text;  ///< first row after the header
    std::string after;       ///< the file after one entry C:\NEW
  };
  const std::string five = "A:\\\r\nB:\\\r\nC:\\\r\nD:\\\r\nE:\\\r\n";
  const std::vector<Case> cases = {
      {"five lines", five,
       "NoScan.Lst already exist with 5 directories in it but you can now add to it.",
       five + "C:\\NEW\\\r\n"},
      {"empty", "", "NoScan.Lst already exist with 0 directories in it but you can now add to it.",
       "C:\\NEW\\\r\n"},
      {"one line", "A:\\\r\n",
       "NoScan.Lst already exist with 1 directory in it but you can now add to it.",
       "A:\\\r\nC:\\NEW\\\r\n"},
      // An end-of-file mark near the end ends the list; new lines follow from there.
      {"end-of-file mark", "A:\\\r\nB:\\\r\n\x1a\x1a",
       "NoScan.Lst already exist with 2 directories in it but you can now add to it.",
       "A:\\\r\nB:\\\r\nC:\\NEW\\\r\n"},
      // A last line without its line end keeps its own line.
      {"no final line end", "A:\\\r\nB:\\",
       "NoScan.Lst already exist with 2 directories in it but you can now add to it.",
       "A:\\\r\nB:\\\r\nC:\\NEW\\\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListSetup s;
    s.h.drive.WriteFile("KELVANE/NoScan.Lst", c.before);
    ASSERT_EQ(s.Edit(EditNoScanList, "C:\\NEW\r\r"), std::nullopt);
    EXPECT_EQ(s.h.drive.ReadFile("KELVANE/NoScan.Lst"), c.after);
    EXPECT_EQ(test::ImageRow(s.Wait(0), 5), c.count_text);
    // For an existing list one count line replaces the two introductory lines, so the rows below
    // move up by one and the prompt stands on row 8.
    EXPECT_EQ(test::ImageRow(s.Wait(0), 6),
              "Please end each entry with a trailing backslash ('\\').");
    EXPECT_FALSE(SetupHarness::Shows(s.Wait(0), "Because you have chosen"));
  }
  // After one entry the count and the prompt number grow by one.
  ListSetup s;
  s.h.drive.WriteFile("KELVANE/NoScan.Lst", five);
  ASSERT_EQ(s.Edit(EditNoScanList, "F:\\\r\r"), std::nullopt);
  EXPECT_EQ(test::ImageRow(s.Wait(0), 8), "Directory #6 =");
  const pc::ScreenImage second = s.WaitShowing("Directory #7 =");
  EXPECT_EQ(test::ImageRow(second, 5),
            "NoScan.Lst already exist with 6 directories in it but you can now add to it.");
  EXPECT_EQ(test::ImageRow(second, 8), "Directory #7 =");
}

TEST(EditNoScanList, EntriesAreCutTo34WithOneBackslash) {
  // The limit of 34 characters includes the backslash: 33 x's leave room for one, while 34 leave
  // none and are stored without it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(34, 'x'), std::string(34, 'x')},
      {std::string(33, 'x'), std::string(33, 'x') + "\\"},
      {std::string(33, 'x') + "\\", std::string(33, 'x') + "\\"},
      {"\\\\", "\\"},
      {"d:\\Mixed Case\\", "d:\\Mixed Case\\"},
      // The line input takes 34 characters; the rest rings the bell.
      {std::string(40, 'y'), std::string(34, 'y')},
  };
  for (const auto& [typed, line] : cases) {
    SCOPED_TRACE(typed);
    ListSetup s;
    // An empty list already in place keeps the editor from writing the four preset lines, so the
    // file ends up with just the entry.
    s.h.drive.WriteFile("KELVANE/NOSCAN.LST", "");
    ASSERT_EQ(s.Edit(EditNoScanList, typed + "\r\r"), std::nullopt);
    EXPECT_EQ(s.h.drive.ReadFile(kNoScanHost), line + "\r\n");
  }
}

TEST(ListEditors, BlankFirstAnswerAndSwitchesOff) {
  {
    ListSetup s;
    // A blank first answer still leaves a created file: the NoScan list has its four preset lines,
    // the comment list is empty.
    ASSERT_EQ(s.Edit(EditNoScanList, "\r"), std::nullopt);
    EXPECT_EQ(s.h.drive.ReadFile(kNoScanHost), kNewNoScanLines);
    ASSERT_EQ(s.Edit(EditCommentDirList, "\r"), std::nullopt);
    EXPECT_EQ(s.h.drive.ReadFile(kComntDirHost), "");
  }
  {
    ListSetup s;
    s.setup->cfg.UseNoScan = false;
    s.setup->cfg.ZipComments = false;
    s.setup->cfg.ArjComments = false;
    ASSERT_EQ(s.Edit(EditNoScanList, ""), std::nullopt);
    ASSERT_EQ(s.Edit(EditCommentDirList, ""), std::nullopt);
    EXPECT_FALSE(s.h.drive.Exists(kNoScanHost));
    EXPECT_FALSE(s.h.drive.Exists(kComntDirHost));
    EXPECT_TRUE(s.h.keys.Waits().empty());
  }
}

TEST(EditNoScanList, TurningTheFeatureOnAgainAppendsWithoutTheFirstLines) {
  ListSetup s;
  // AskNoScan takes the y without an Enter and goes on into the list editor, which reads the
  // remaining keys. The second round finds the file and appends, so the preset lines appear once.
  ASSERT_EQ(s.Edit(AskNoScan, "yA:\\\r\r"), std::nullopt);
  ASSERT_EQ(s.Edit(AskNoScan, "yB:\\\r\r"), std::nullopt);
  EXPECT_EQ(s.h.drive.ReadFile(kNoScanHost), std::string(kNewNoScanLines) + "A:\\\r\nB:\\\r\n");
}

TEST(EditCommentDirList, NewAndExistingFile) {
  ListSetup s;
  ASSERT_EQ(s.Edit(EditCommentDirList, "c:\\up\\\\\r\r"), std::nullopt);
  EXPECT_EQ(s.h.drive.ReadFile(kComntDirHost), "c:\\up\\\r\n");
  const std::vector<std::string> rows = {
      "Because you have chosen to add ZIP or ARJ comments to files uploaded",
      "to \"The Test Board\", Kelvane will now need to know what directories",
      "will allow Comments. If there are some directories that should be",
      "excluded please don't list them here, otherwise list them now.",
      "Just hit \"<ENTER>\" on a Blank line when you are done.",
      "Directory #1 =",
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(test::ImageRow(s.Wait(0), static_cast<int>(5 + i)), rows[i]);
  }
  EXPECT_TRUE(SetupHarness::Shows(s.h.Frames().front(), "Making a NEW \"COMNTDIR.LST\" File..."));
  // ARJ comments alone call it as well; the second pass appends.
  s.setup->cfg.ZipComments = false;
  s.setup->cfg.ArjComments = true;
  ASSERT_EQ(s.Edit(EditCommentDirList, "D:\\X\r\r"), std::nullopt);
  EXPECT_EQ(s.h.drive.ReadFile(kComntDirHost), "c:\\up\\\r\nD:\\X\\\r\n");
  // Searching by text passes over the first round's screens, where the file was new. This header
  // has no row about the trailing backslash, so the prompt stands on row 7 instead of row 8.
  const pc::ScreenImage again = s.WaitShowing("ComntDir.Lst already exist");
  EXPECT_EQ(test::ImageRow(again, 5),
            "ComntDir.Lst already exist with 1 directory in it but you can now add to it.");
  EXPECT_EQ(test::ImageRow(again, 6), "Just hit \"<ENTER>\" on a Blank line when you are done.");
  EXPECT_EQ(test::ImageRow(again, 7), "Directory #2 =");
}

TEST(EditNoScanList, EveryTruncationAndRandomBytesAreCountedAndKept) {
  // These 37 bytes mix a blank line, a bare line feed and a closing mark, so the cuts fall inside
  // names as well as inside line ends. Sizes 0 and 37 are both included.
  const std::string valid = "C:\\\r\nC:\\BBS\\\r\n\r\nd:\\up\\files\\\nE:\\X\\\r\n\x1a";
  std::vector<std::string> files;
  for (std::size_t size = 0; size <= valid.size(); ++size) files.push_back(valid.substr(0, size));
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    const std::vector<std::uint8_t> bytes = test::RandomBytes(300, seed);
    files.emplace_back(bytes.begin(), bytes.end());
  }
  for (const std::string& before : files) {
    SCOPED_TRACE(testing::PrintToString(before));
    // A blank answer adds nothing: the file stays byte for byte.
    if (TextBeforeEndOfFileOf(before).find('\x1a') == std::string::npos) {
      ListSetup s;
      s.h.drive.WriteFile(kNoScanHost, before);
      ASSERT_EQ(s.Edit(EditNoScanList, "\r"), std::nullopt);
      // A mark in the tail is cut off even when nothing is added: the 37-byte sample comes back as
      // 36 bytes.
      EXPECT_EQ(s.h.drive.ReadFile(kNoScanHost), TextBeforeEndOfFileOf(before));
      const std::size_t lines = SplitDosLines(before).size();
      EXPECT_TRUE(SetupHarness::Shows(s.Wait(0), "already exist with " + std::to_string(lines) +
                                                     (lines == 1 ? " directory" : " directories")));
    }
    // One entry: it is a line of its own after what the file held, or, behind an end-of-file
    // mark that readers stop at, refused with the file left alone.
    {
      ListSetup s;
      s.h.drive.WriteFile(kNoScanHost, before);
      if (TextBeforeEndOfFileOf(before).find('\x1a') != std::string::npos) {
        ASSERT_EQ(s.Edit(EditNoScanList, "\r"), std::nullopt);
        EXPECT_TRUE(s.h.ShownAtAWait("end-of-file mark (1Ah) before its last line;"));
        EXPECT_EQ(s.h.drive.ReadFile(kNoScanHost), before);
        continue;
      }
      ASSERT_EQ(s.Edit(EditNoScanList, "Z:\\\r\r"), std::nullopt);
      const std::vector<std::string> lines = SplitDosLines(s.h.drive.ReadFile(kNoScanHost));
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "Z:\\");
      // Exactly one more line shows that the entry neither joined an unterminated last line nor
      // brought a blank one with it.
      EXPECT_EQ(lines.size(), SplitDosLines(before).size() + 1);
    }
  }
}

TEST(EditNoScanList, AnEndOfFileMarkBeforeTheLastBytesIsReportedAndTheFileKept) {
  ListSetup s;
  // The mark is at offset 5 of 208 bytes and the 128-byte tail starts at offset 80, so the mark
  // lies outside the part that may be cut.
  const std::string before = "A:\\\r\n\x1a" + std::string(200, 'x') + "\r\n";
  s.h.drive.WriteFile(kNoScanHost, before);
  ASSERT_EQ(s.Edit(EditNoScanList, "\r"), std::nullopt);
  EXPECT_TRUE(s.h.ShownAtAWait("C:\\KELVANE\\NoScan.Lst ends at an end-of-file mark (1Ah)"));
  EXPECT_EQ(s.h.drive.ReadFile(kNoScanHost), before);
  EXPECT_EQ(s.h.keys.Waits().size(), 1u);
}

TEST(ListEditors, AFileThatCannotBeWrittenIsReportedAndKept) {
  // A read-only list is named with its DOS error and left as it was.
  {
    ListSetup s;
    s.h.drive.WriteFile(kNoScanHost, "A:\\\r\n");
    // The mode change must succeed for the editor to meet DOS error 5, access denied.
    ASSERT_EQ(::chmod(s.h.drive.HostPath(kNoScanHost).c_str(), 0444), 0);
    ASSERT_EQ(s.Edit(EditNoScanList, "\r"), std::nullopt);
    EXPECT_TRUE(s.h.ShownAtAWait("Could not add to C:\\KELVANE\\NoScan.Lst - DOS error 5"));
    EXPECT_EQ(s.h.drive.ReadFile(kNoScanHost), "A:\\\r\n");
    EXPECT_EQ(s.h.keys.Waits().size(), 1u);
  }
  // A directory in the list's place is never replaced.
  {
    ListSetup s;
    s.h.drive.MakeDir(kComntDirHost);
    s.h.drive.WriteFile(std::string(kComntDirHost) + "/KEEP", "kept");
    ASSERT_EQ(s.Edit(EditCommentDirList, "\r"), std::nullopt);
    EXPECT_TRUE(s.h.ShownAtAWait("C:\\KELVANE\\ComntDir.Lst - DOS error"));
    EXPECT_EQ(s.h.drive.ReadFile(std::string(kComntDirHost) + "/KEEP"), "kept");
  }
  // A start directory where no file can be made.
  {
    ListSetup s;
    // The editor builds its path from StartDir when it is called, so setting it this late works.
    // DOS error 3 means path not found, and the missing directory must not be created on the way.
    s.setup->StartDir = "C:\\GONE";
    ASSERT_EQ(s.Edit(EditNoScanList, "\r"), std::nullopt);
    EXPECT_TRUE(s.h.ShownAtAWait("Could not create C:\\GONE\\NoScan.Lst - DOS error 3"));
    EXPECT_FALSE(s.h.drive.Exists("GONE"));
  }
}

}  // namespace
}  // namespace kelvane::setup
