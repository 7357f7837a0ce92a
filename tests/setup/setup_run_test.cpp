/*
 * Plays a first start of the setup program from beginning to end on a harness drive that holds a
 * STATUS.DAT and no configuration. The keys are queued before RunSetup is called, so the whole
 * dialogue runs without further input from the test. What the run leaves behind is then checked
 * from several sides: the saved configuration, the two list files, the screens seen at each wait
 * for a key, the frames and the delays. The screen list is in asking order and is searched as a
 * sequence.
 */
#include "setup/setup_run.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/scan_config.h"
#include "tests/setup/setup_harness.h"

namespace kelvane::setup {
namespace {

using test::SetupHarness;
using test::TypedKeys;

// A host path below the drive's root, hence the forward slash and no drive letter.
constexpr const char* kConfigHost = "KELVANE/KELVN690.DAT";

// A text of each question's screen, in the order a first start asks them.
const std::vector<std::string> kFirstRunScreens = {
    "Please enter the \"Full Path\" to you BBS directory?",
    "Please enter the PATH to your BBS directory.",
    "The LogFile can be ANY valid filename",
    "Would you like to use this feature [Y/n]?>",
    "Please enter the User # to send the log to>",
    "Should Kelvane do CRC Checking [Y/n]?>",
    "Should Kelvane check for nested files [Y/n]?>",
    "Convert Uploads [Y/n]?",
    "Kelvane convert the Uploads to? (ZIP, ARJ or LZH)",
    "Allow Gif File Compression [Y/n]?",
    "<Example> c:\\utils\\archives\\giflite.exe",
    "An Example for GIFLITE.EXE could be - /o /t -9 -b",
    "Allow ZIPcomments [Y/n]?",
    "<Example> c:\\utils\\archives\\zn.exe",
    "by the ZIPUtility. Refer to the documentation that came with",
    "Allow ARJcomments [Y/n]?",
    "<Example> c:\\utils\\archives\\bbs_ad.txt or just bbs_ad.txt",
    "Allow Kelvane to Change SL's and DSL's [Y/n]?",
    "What SL (Security Level)? -",
    "What's the Exempt Security Level? -",
    "Should Kelvane create a Bulletin [Y/n]?>",
    "<Example> c:\\bbs\\kelvane\\viriuser.bul",
    "Example: C:\\BBS\\UPLOADS\\SCANWORK",
    "Example: C:\\BBS\\UPLOADS\\CVT_WORK",
    "Example: D:\\BBS\\VIRUS",
    "Example: D:\\BBS\\BAD-CRC",
    "Do you want to utilize the NOSCAN feature [Y/n]?",
    "Directory #1 =",
    "Do you want Kelvane to scan the KV-TRASH.DEL file [Y/n]?",
    "Do you want Kelvane to scan the KV-TRASH.CAN file [Y/n]?",
    "to your C:\\BBS\\ALTFILE\\TRASHCAN.FIL. This will prevent another",
    "to replace the ~ with a BEEP.",
    "Should Kelvane send \"^P Color Codes\" to the logfile. [Y/n]?>",
    "Should Kelvane send \"Beeps\" to the console. [Y/n]?>",
    "<Hit Enter>",
    "Config Creator \"Main Menu\"",
    "to \"The Test Board\", Kelvane will now need to know what directories",
};

TEST(FirstRunQuestions, EnterThroughoutGivesTheDefaultsAsTheRulesMakeThem) {
  SetupHarness h;
  // This must be in place before the run. The keys type only the directory, so the sysop and board
  // names expected below cannot come from the keyboard.
  h.drive.WriteFile("BBS/STATUS.DAT", test::StatusDatBytes());
  h.end_when_keys_run_out = true;
  // The BBS directory at the STATUS.DAT prompt; then Enter to each of the 49 keys and lines of
  // the questions, and at the title; Esc at the main menu; Enter at the comment list.
  h.keys.Add(TypedKeys("c:\\bbs\\\r" + std::string(50, '\r') + "\x1b\r"));
  // The test stops here on a failed run, because the checks below would only repeat that failure.
  // The screen text shows how far setup got.
  ASSERT_EQ(RunSetup(h.Services()), 0) << h.ScreenText();
  // A key left over would mean that fewer prompts were asked than the script answers.
  EXPECT_FALSE(h.keys.KeyAvailable());

  // The record as created (the defaults with no GFILES directory yet), then saved over.
  ScanConfig created = DefaultScanConfig();
  created.LogFile = "SYSOP.LOG";
  ScanConfig expected = DefaultScanConfig();
  expected.BbsPath = "C:\\BBS";
  expected.SysOpName = "Sam SysOp";
  expected.BoardName = "The Test Board";
  // The trailing backslash belongs to the value. With the created record's SYSOP.LOG behind it, it
  // gives the full LogFile path expected below.
  expected.GfilesDir = "C:\\BBS\\GFILES\\";
  expected.AltfileDir = "C:\\BBS\\ALTFILE\\";
  expected.LogFile = "C:\\BBS\\GFILES\\SYSOP.LOG";
  expected.UserMsgLog = true;
  expected.UserMsgFile = "USER1.MSG";
  expected.ConvertUploads = true;
  expected.GifCompression = true;
  // The blank at the end is part of the expected value, as it is for the ZIP comment program and
  // the bulletin file but not for the ARJ comment file. The byte comparison below would notice its
  // loss.
  expected.GifUtility = "C:\\UTILS\\ARCHIVES\\GIFLITE.EXE ";
  expected.ZipComments = true;
  expected.ZipCommentProgram = "C:\\UTILS\\ARCHIVES\\ZN.EXE ";
  expected.ArjComments = true;
  expected.ArjCommentFile = "C:\\UTILS\\ARCHIVES\\BBS_AD.TXT";
  expected.VirusBulletin = true;
  expected.BulletinFile = "C:\\BBS\\KELVANE\\VIRIUSER.BUL ";
  // Enter keeps this word as it stands instead of a DOS path, and the same word is looked for in a
  // question's text further down.
  expected.WorkDir = "KELVANE_DEFAULT_WORK_DIRECTORY";
  expected.ConvertWorkDir = "KELVANE_DEFAULT_WORK_DIRECTORY";
  expected.UseTrashDel = true;
  expected.UseTrashCan = true;
  expected.TrashcanFile = "C:\\BBS\\ALTFILE\\TRASHCAN.FIL";
  std::array<std::uint8_t, kScanConfigSize> bytes{};
  // Both records are encoded into the same array, in the order in which setup writes them. Bytes
  // that the second encoding leaves untouched keep what the first put there, so encoding only the
  // final record could give a different image.
  EncodeScanConfig(created, bytes);
  EncodeScanConfig(expected, bytes);
  const std::string saved = h.drive.ReadFile(kConfigHost);
  // Compares the decoded fields first, so a wrong setting is told apart from a difference that
  // only the raw bytes show.
  EXPECT_EQ(DecodeScanConfig(bytes),
            DecodeScanConfig(
                std::span(reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size())));
  EXPECT_EQ(saved, std::string(bytes.begin(), bytes.end()));

  // Every line ends in CR LF, including the last, and the drive's root comes first.
  EXPECT_EQ(h.drive.ReadFile("KELVANE/NOSCAN.LST"),
            "C:\\\r\nC:\\BBS\\\r\nC:\\BBS\\GFILES\\\r\nC:\\BBS\\ALTFILE\\\r\n");
  EXPECT_EQ(h.drive.ReadFile("KELVANE/COMNTDIR.LST"), "");

  // Every screen came, in this order.
  const auto& waits = h.keys.Waits();
  // The position carries over from one text to the next, which is what enforces the order. It is
  // not advanced after a match, so one screen may satisfy two neighbouring texts. Once a text is
  // missing, the position stays at the end and all later texts fail too, so only the first failure
  // reported is telling.
  std::size_t at = 0;
  for (const std::string& text : kFirstRunScreens) {
    while (at < waits.size() && !SetupHarness::Shows(waits[at].image, text)) ++at;
    EXPECT_LT(at, waits.size()) << "not shown in order: " << text;
  }
  // The notice is on the screen until the BBS path question clears it.
  bool notice = false;
  // Searches the frames, not the key waits, because the notice can come and go without a key being
  // asked for.
  for (const pc::ScreenImage& frame : h.Frames()) {
    notice = notice || SetupHarness::Shows(
                           frame, "DataFile not found... Please Wait While I create one...Done!");
  }
  EXPECT_TRUE(notice);
  // The BBS path question starts with the directory just given.
  EXPECT_TRUE(h.ShownAtAWait("Changes - C:\\BBS"));
  EXPECT_TRUE(h.ShownAtAWait("\"KELVANE_DEFAULT_WORK_DIRECTORY\", is this correct [Y/n]?"));
  // The whole list is compared, so an extra, missing or reordered delay fails.
  EXPECT_EQ(h.clock.Delays(), (std::vector<std::uint32_t>{1000, 2500}));
}

}  // namespace
}  // namespace kelvane::setup
