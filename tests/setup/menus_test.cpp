/*
 * Feeds key codes to the main and options menus and checks the drawn screens, the questions
 * reached and the bytes of the saved configuration file. A LoadedSetup writes a known record to
 * the drive and loads it the way the program does; RunMainMenu then plays the keys until the menu
 * returns or the program ends. The options menu is reached with Enter from the main menu, and Esc
 * in the main menu is what saves, so a key sequence that should reach the file has to end there.
 * Saved bytes are compared with the loaded record after one described change, so an unrelated
 * field that moves fails the test too.
 */
#include "setup/menus.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/scan_config.h"
#include "platform/dos/process_end.h"
#include "setup/config_file.h"
#include "tests/setup/setup_harness.h"

namespace kelvane::setup {
namespace {

using test::ReplaceField;
using test::SetupHarness;
using test::TypedKeys;
using Keys = std::vector<std::uint16_t>;

constexpr const char* kConfigHost = "KELVANE/KELVN690.DAT";

// A configuration as STATUS.DAT and a save leave it, so that a save changes nothing else.
ScanConfig BaseConfig() {
  ScanConfig cfg = DefaultScanConfig();
  cfg.SysOpName = "Sam SysOp";
  cfg.BoardName = "The Test Board";
  cfg.BbsPath = "C:\\BBS";
  cfg.GfilesDir = "C:\\BBS\\GFILES\\";
  cfg.AltfileDir = "C:\\BBS\\ALTFILE\\";
  cfg.LogFile = "C:\\BBS\\GFILES\\SYSOP.LOG";
  // Both switches start off so that the options E and N cases in the key table really have
  // something to turn on.
  cfg.AddToTrashcan = false;
  cfg.UseNoScan = false;
  return cfg;
}

std::array<std::uint8_t, kScanConfigSize> Encoded(const ScanConfig& cfg) {
  // The buffer starts as zeros, so a byte that EncodeScanConfig might leave alone has a fixed
  // value and the comparisons stay repeatable.
  std::array<std::uint8_t, kScanConfigSize> bytes{};
  EncodeScanConfig(cfg, bytes);
  return bytes;
}

std::string AsText(const std::array<std::uint8_t, kScanConfigSize>& bytes) {
  // Built from a range and not from a C string, so zero bytes inside the record do not end the
  // text early.
  return std::string(bytes.begin(), bytes.end());
}

Keys Join(std::initializer_list<Keys> parts) {
  Keys all;
  for (const Keys& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A setup that has loaded `cfg` from C:\KELVANE\KELVN690.DAT with C:\BBS\STATUS.DAT.
class LoadedSetup {
 public:
  explicit LoadedSetup(const ScanConfig& cfg) : before_(Encoded(cfg)) {
    // Both files have to be on the drive, and StartDir has to be set, before OpenConfigFile and
    // LoadConfig run: the record is looked for in StartDir.
    h.drive.WriteFile("BBS/STATUS.DAT", test::StatusDatBytes());
    h.drive.WriteFile(kConfigHost, AsText(before_));
    h.end_when_keys_run_out = true;
    setup.emplace(h.Services());
    setup->StartDir = "C:\\KELVANE";
    OpenConfigFile(*setup);
    LoadConfig(*setup);
  }

  // Runs the main menu on `keys`; the exit code when the program ended inside it.
  std::optional<int> RunMainMenu(const Keys& keys) {
    h.keys.Add(keys);
    try {
      MainMenu(*setup);
    } catch (const dos::ProcessEnd& end) {
      return end.code;
    }
    return std::nullopt;
  }

  // What the file must hold when the save changed exactly what `change` changes.
  std::string Expected(const std::function<void(ScanConfig&)>& change) const {
    // The change is made on a decoded copy and encoded over the original bytes, not over an empty
    // buffer. Whatever the encoder does not write thus keeps its loaded value, and the result can
    // be compared byte for byte with the file.
    ScanConfig cfg = DecodeScanConfig(before_);
    change(cfg);
    std::array<std::uint8_t, kScanConfigSize> bytes = before_;
    EncodeScanConfig(cfg, bytes);
    return AsText(bytes);
  }

  std::string Saved() const { return h.drive.ReadFile(kConfigHost); }
  std::string Before() const { return AsText(before_); }

  SetupHarness h;
  std::optional<Setup> setup;

 private:
  // Set once from the constructor's configuration and not changed afterwards; Before and Expected
  // both work from it, whatever the menus do to setup->cfg.
  std::array<std::uint8_t, kScanConfigSize> before_;
};

std::vector<std::string> Rows(const pc::ScreenImage& image, int count) {
  std::vector<std::string> rows;
  for (int row = 1; row <= count; ++row) rows.push_back(test::ImageRow(image, row));
  return rows;
}

TEST(MainMenu, ScreenWithEverySwitchOffAndOn) {
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    ScanConfig cfg = BaseConfig();
    cfg.UserMsgLog = on;
    // The name is set in both rounds, but row 8 shows it only while UserMsgLog is on; with the
    // switch off the row must end at No.
    cfg.UserMsgFile = "USER7.MSG";
    cfg.WorkDir = "C:\\W1";
    cfg.ConvertWorkDir = "C:\\W2";
    cfg.VirusDir = "C:\\V";
    cfg.BadCrcDir = "C:\\B";
    LoadedSetup s(cfg);
    ASSERT_EQ(s.RunMainMenu({pc::kKeyEsc}), std::nullopt);
    ASSERT_EQ(s.h.keys.Waits().size(), 1u);
    const test::WaitSnapshot& menu = s.h.keys.Waits()[0];
    const std::string prompt =
        "Enter Selection [?] to Change, [ENTER]=Options Menu, Hit [Esc] when done.";
    const std::vector<std::string> expected = {
        "",
        "Kelvane Version 6.90 Config Creator \"Main Menu\"",
        "",
        "Board Name as listed in TAG   : \"The Test Board\"",
        "[1] SysOp Name                : Sam SysOp",
        "[3] Path to your BBS          : C:\\BBS",
        "[4] Name of the Logfile       : C:\\BBS\\GFILES\\SYSOP.LOG",
        on ? "[5] Log output to USER#.MSG   : Yes - USER7.MSG"
           : "[5] Log output to USER#.MSG   : No",
        "[6] Work directory #1         : C:\\W1",
        "[7] Work directory #2         : C:\\W2",
        "[8] Virused File Directory    : C:\\V",
        "[9] Bad-Crc File Directory    : C:\\B",
        "[D] DOS Command / DOS Shell",
        "",
        prompt,
        "",
    };
    EXPECT_EQ(Rows(menu.image, 16), expected);
    // White on black, the prompt yellow, the cursor right behind it.
    EXPECT_EQ(menu.image[(4 * 80) * 2 + 1], 0x0F);
    // A screen cell is a character byte followed by its attribute byte, 80 cells to a row. Row 15
    // starts at cell 14 * 80, so the attribute of its first cell is byte 2241.
    EXPECT_EQ(menu.image[(14 * 80) * 2 + 1], 0x0E);
    // Columns count from 1: the prompt has 73 characters, so the cursor waits in column 74.
    EXPECT_EQ(menu.col, static_cast<int>(prompt.size()) + 1);
    EXPECT_EQ(menu.row, 15);
    // Esc saved: the file is as it was, the save rules having nothing to change.
    EXPECT_EQ(s.Saved(), s.Before());
  }
}

struct OptionsScreenCase {
  const char* name;
  std::function<void(ScanConfig&)> config;
  // Holds the whole menu even when it is longer than the 25-row screen; the test works out which
  // part remains visible.
  std::vector<std::string> lines;  ///< every line the menu writes, the prompt last
};

TEST(OptionsMenu, ScreenWithEverySwitchOffAndOn) {
  const std::string prompt = "Enter Selection [?] to Change, [ENTER]=Main Menu";
  const auto all_off = [](ScanConfig& cfg) {
    cfg.ColourCodes = 'N';
    // 32 is a space and stands for no beep; 7 is the ASCII bell and stands for yes.
    cfg.BeepChar = 32;
    cfg.CrcCheck = cfg.NestingSearch = cfg.ConvertUploads = cfg.GifCompression = false;
    cfg.ZipComments = cfg.ArjComments = cfg.ChangeLevels = cfg.VirusBulletin = false;
    cfg.UseTrashCan = cfg.UseTrashDel = cfg.UseNoScan = cfg.AddToTrashcan = false;
  };
  const auto all_on = [](ScanConfig& cfg) {
    cfg.ColourCodes = 'Y';
    cfg.BeepChar = 7;
    cfg.CrcCheck = cfg.NestingSearch = cfg.ConvertUploads = cfg.GifCompression = true;
    cfg.ZipComments = cfg.ArjComments = cfg.ChangeLevels = cfg.VirusBulletin = true;
    cfg.UseTrashCan = cfg.UseTrashDel = cfg.UseNoScan = cfg.AddToTrashcan = true;
    cfg.ConvertFormat = "ZIP";
    cfg.GifUtility = "C:\\GIF\\GIFLITE.EXE";
    cfg.GifSwitches = "/o";
    cfg.ZipCommentProgram = "C:\\ZN.EXE";
    cfg.ZipCommentSwitches = "/Q";
    cfg.ArjCommentFile = "BBS_AD.TXT";
    cfg.NewSL = 5;
    cfg.NewDSL = 6;
    // A negative level checks that the menu prints the sign, as in Exempt SL=-2.
    cfg.ExemptSL = -2;
    cfg.BulletinFile = "C:\\VIRI.BUL";
    cfg.TrashcanFile = "C:\\BBS\\ALTFILE\\TRASHCAN.FIL";
    cfg.TrashcanText = "Go away";
  };
  const std::vector<std::string> off_lines = {
      "",
      "Kelvane Version 6.90 Config Creator \"Options Menu\"",
      "",
      "[1] Use ^P Codes in the Log : No",
      "[2] Send beeps to console   : No",
      "[3] Check CRC in uploads    : No",
      "[4] Allow Nesting Search    : No",
      "[5] Convert Uploads         : No",
      "[6] Compress GIF Uploads    : No",
      "[7] Add ZipComments         : No",
      "[8] Add ARJComments         : No",
      "[9] Allow SL/DSL changes    : No",
      "[B] Use Viri Bulletin       : No",
      "[C] Use the KV-TRASH.CAN    : No",
      "[D] Use the KV-TRASH.DEL    : No",
      "[N] Allow NoScan Feature    : No",
      "[E] Add to the TrashCan.Fil : No",
      "",
      prompt,
  };
  // The lambdas below capture all_off by reference, so this table must not outlive the function's
  // locals; it is used up in the loop that follows.
  const std::vector<OptionsScreenCase> cases = {
      {"all off", all_off, off_lines},
      // Only the letter Y and the bell character count as on.
      {"lower-case y and another beep byte",
       [&](ScanConfig& cfg) {
         all_off(cfg);
         // Near misses for both tests of being on: y differs from Y in case alone, and 8 is the
         // number next to the bell. The expected screen is the one with everything off.
         cfg.ColourCodes = 'y';
         cfg.BeepChar = 8;
       },
       off_lines},
      {"all on",
       all_on,
       {
           "",
           "Kelvane Version 6.90 Config Creator \"Options Menu\"",
           "",
           "[1] Use ^P Codes in the Log : Yes",
           "[2] Send beeps to console   : Yes",
           "[3] Check CRC in uploads    : Yes",
           "[4] Allow Nesting Search    : Yes",
           "[5] Convert Uploads         : Yes, Uploads will be converted to .ZIP format.",
           "[6] Compress GIF Uploads    : Yes",
           "GifUtility Path and EXE     : C:\\GIF\\GIFLITE.EXE",
           "Switches for the GifUtility : /o",
           "[7] Add ZipComments         : Yes",
           "ZipComment Program          : C:\\ZN.EXE",
           "ZipCom program Switches     : /Q",
           "[8] Add ARJComments         : Yes",
           "Path to ARJ Comment file    : [Current Upload Directory] \\BBS_AD.TXT",
           "[9] Allow SL/DSL changes    : Yes, New GSL=5, New DSL=6, Exempt SL=-2",
           "[B] Use Viri Bulletin       : Yes",
           "Viri Bulletin File          : C:\\VIRI.BUL",
           "[C] Use the KV-TRASH.CAN    : Yes",
           "[D] Use the KV-TRASH.DEL    : Yes",
           "[N] Allow NoScan Feature    : Yes",
           "[E] Add to the TrashCan.Fil : Yes",
           "Path and File to add to is  : C:\\BBS\\ALTFILE\\TRASHCAN.FIL",
           "Text to add after filename  : Go away",
           "",
           prompt,
       }},
      {"ARJ comment file with a drive",
       [&](ScanConfig& cfg) {
         all_off(cfg);
         cfg.ArjComments = true;
         // A name with a drive is shown as it is. The bare BBS_AD.TXT of the all-on case is shown
         // behind [Current Upload Directory] instead.
         cfg.ArjCommentFile = "C:\\AD.TXT";
       },
       {
           "",
           "Kelvane Version 6.90 Config Creator \"Options Menu\"",
           "",
           "[1] Use ^P Codes in the Log : No",
           "[2] Send beeps to console   : No",
           "[3] Check CRC in uploads    : No",
           "[4] Allow Nesting Search    : No",
           "[5] Convert Uploads         : No",
           "[6] Compress GIF Uploads    : No",
           "[7] Add ZipComments         : No",
           "[8] Add ARJComments         : Yes",
           "Path to ARJ Comment file    : C:\\AD.TXT",
           "[9] Allow SL/DSL changes    : No",
           "[B] Use Viri Bulletin       : No",
           "[C] Use the KV-TRASH.CAN    : No",
           "[D] Use the KV-TRASH.DEL    : No",
           "[N] Allow NoScan Feature    : No",
           "[E] Add to the TrashCan.Fil : No",
           "",
           prompt,
       }},
  };
  for (const OptionsScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScanConfig cfg = BaseConfig();
    c.config(cfg);
    LoadedSetup s(cfg);
    // Enter opens the options menu; Enter there and Esc end both.
    ASSERT_EQ(s.RunMainMenu({pc::kKeyEnter, pc::kKeyEnter, pc::kKeyEsc}), std::nullopt);
    // The waits are main menu, options menu and main menu again, so index 1 is the screen to
    // examine.
    ASSERT_EQ(s.h.keys.Waits().size(), 3u);
    const test::WaitSnapshot& menu = s.h.keys.Waits()[1];
    // A menu longer than the screen scrolls: its first lines leave the top, the prompt stays
    // on the last row.
    const std::size_t first = c.lines.size() > 25 ? c.lines.size() - 25 : 0;
    // With everything on the menu has 27 lines, so first is 2 and the top blank line and the title
    // have scrolled away. The all-off menu has 19 lines and is compared from its start.
    std::vector<std::string> visible(c.lines.begin() + static_cast<std::ptrdiff_t>(first),
                                     c.lines.end());
    // Pads a short menu with empty strings, so the rows below the prompt are checked to be blank
    // as well.
    visible.resize(25);
    EXPECT_EQ(Rows(menu.image, 25), visible);
    // Gives 27 - 2 = 25 for the all-on menu, the last screen row, and 19 for the all-off one.
    const int prompt_row = static_cast<int>(c.lines.size() - first);
    EXPECT_EQ(menu.row, prompt_row);
    EXPECT_EQ(menu.col, static_cast<int>(prompt.size()) + 1);
    // The prompt is cyan on black here, unlike the yellow one of the main menu.
    EXPECT_EQ(menu.image[((prompt_row - 1) * 80) * 2 + 1], 0x03);
    // Looks two rows above the prompt, past the blank line, at the last option line: row 17 when
    // the prompt is on row 19. That line must be bright white on black.
    EXPECT_EQ(menu.image[((prompt_row - 2) * 80 - 80) * 2 + 1], 0x0F);
  }
}

// One menu key and the answers of its question; the field it changes in the saved record.
struct KeyCase {
  const char* name;
  bool options;  ///< reached through Enter from the main menu
  // Holds the menu key and its answers but not the way in or out; the loop adds Enter and Esc
  // around them.
  Keys keys;
  const char* shown;  ///< a text of the question's screen
  // Describes the single expected difference in the record. A field left out here is expected to
  // keep its loaded value.
  std::function<void(ScanConfig&)> change;
};

TEST(Menus, EveryKeyReachesItsQuestionAndTheSaveHoldsItsField) {
  // The Y that follows an entered text in many of these questions. The text of options E is taken
  // without one.
  const auto y = [] { return TypedKeys("Y"); };
  // The answers are typed in lower case on purpose: paths and file names come back in capitals,
  // and the trailing backslashes typed for main 3 and main 8 are gone. Names, switches and free
  // text keep their case. In options N the Enter after y is the blank line that ends the NoScan
  // list editor opened by that answer.
  const std::vector<KeyCase> cases = {
      {"main 1", false, Join({TypedKeys("1"), ReplaceField("New Op"), y()}),
       "Who is the SysOp of \"The Test Board\"?", [](ScanConfig& c) { c.SysOpName = "New Op"; }},
      {"main 3", false, Join({TypedKeys("3"), ReplaceField("c:\\bbs2\\\\"), y()}),
       "<Example> C:\\BBS", [](ScanConfig& c) { c.BbsPath = "C:\\BBS2"; }},
      {"main 4", false, Join({TypedKeys("4"), ReplaceField("c:\\logs\\kv.log"), y()}),
       "Example: C:\\BBS\\GFILES\\SYSOP.LOG",
       [](ScanConfig& c) { c.LogFile = "C:\\LOGS\\KV.LOG"; }},
      {"main 5", false, TypedKeys("5Y12\r"), "Please enter the User # to send the log to>",
       [](ScanConfig& c) {
         // Y turns the log on and 12 is the user number, from which the file name USER12.MSG is
         // made.
         c.UserMsgLog = true;
         c.UserMsgFile = "USER12.MSG";
       }},
      {"main 6", false, Join({TypedKeys("6"), ReplaceField("c:\\work1"), y()}),
       "Example: C:\\BBS\\UPLOADS\\SCANWORK", [](ScanConfig& c) { c.WorkDir = "C:\\WORK1"; }},
      {"main 7", false, Join({TypedKeys("7"), ReplaceField("d"), y()}),
       "Example: C:\\BBS\\UPLOADS\\CVT_WORK",
       [](ScanConfig& c) { c.ConvertWorkDir = "KELVANE_DEFAULT_WORK_DIRECTORY"; }},
      {"main 8", false, Join({TypedKeys("8"), ReplaceField("c:\\bbs\\virus\\\\"), y()}),
       "Example: D:\\BBS\\VIRUS", [](ScanConfig& c) { c.VirusDir = "C:\\BBS\\VIRUS"; }},
      {"main 9", false, Join({TypedKeys("9"), ReplaceField("d"), y()}), "Example: D:\\BBS\\BAD-CRC",
       [](ScanConfig& c) { c.BadCrcDir = "C:\\BAD-CRC"; }},
      {"options 1", true, TypedKeys("1n"), "Should Kelvane send \"^P Color Codes\"",
       [](ScanConfig& c) { c.ColourCodes = 'N'; }},
      {"options 2", true, TypedKeys("2n"), "Should Kelvane send \"Beeps\" to the console.",
       [](ScanConfig& c) { c.BeepChar = 32; }},
      {"options 3", true, TypedKeys("3n"), "Should Kelvane do CRC Checking [Y/n]?>",
       [](ScanConfig& c) { c.CrcCheck = false; }},
      {"options 4", true, TypedKeys("4n"), "Should Kelvane check for nested files [Y/n]?>",
       [](ScanConfig& c) { c.NestingSearch = false; }},
      {"options 5", true, Join({TypedKeys("5y"), ReplaceField("zip"), y()}),
       "Kelvane convert the Uploads to? (ZIP, ARJ or LZH)",
       [](ScanConfig& c) {
         // The format is typed as zip and stored as ZIP.
         c.ConvertUploads = true;
         c.ConvertFormat = "ZIP";
       }},
      {"options 6", true,
       Join({TypedKeys("6y"), ReplaceField("c:\\g\\gifl.exe"), y(), ReplaceField("/x -9"), y()}),
       "An Example for GIFLITE.EXE could be - /o /t -9 -b",
       [](ScanConfig& c) {
         // One key leads through two texts, program and switches. The path is turned into capitals
         // while /x -9 is stored as typed.
         c.GifCompression = true;
         c.GifUtility = "C:\\G\\GIFL.EXE";
         c.GifSwitches = "/x -9";
       }},
      {"options 7", true,
       Join({TypedKeys("7y"), ReplaceField("c:\\z\\zn.exe"), y(), ReplaceField("/c"), y()}),
       "by the ZIPUtility. Refer to the documentation that came with",
       [](ScanConfig& c) {
         c.ZipComments = true;
         c.ZipCommentProgram = "C:\\Z\\ZN.EXE";
         c.ZipCommentSwitches = "/c";
       }},
      {"options 8", true, Join({TypedKeys("8y"), ReplaceField("bbs_ad.txt"), y()}),
       "<Example> c:\\utils\\archives\\bbs_ad.txt or just bbs_ad.txt",
       [](ScanConfig& c) {
         // A name without a drive or directory is stored as such and not completed to a full path.
         c.ArjComments = true;
         c.ArjCommentFile = "BBS_AD.TXT";
       }},
      {"options 9", true, TypedKeys("9y300\r12\rY100\rY"), "What's the Exempt Security Level? -",
       [](ScanConfig& c) {
         // The typed 300 is not stored as it stands: NewSL becomes 1. The other two, 12 and 100,
         // are kept.
         c.ChangeLevels = true;
         c.NewSL = 1;
         c.NewDSL = 12;
         c.ExemptSL = 100;
       }},
      {"options b", true, Join({TypedKeys("by"), ReplaceField("c:\\viri.bul"), y()}),
       "<Example> c:\\bbs\\kelvane\\viriuser.bul",
       [](ScanConfig& c) {
         c.VirusBulletin = true;
         c.BulletinFile = "C:\\VIRI.BUL";
       }},
      {"options c", true, TypedKeys("cy"), "scan the KV-TRASH.CAN file [Y/n]?",
       [](ScanConfig& c) { c.UseTrashCan = true; }},
      {"options d", true, TypedKeys("dy"), "scan the KV-TRASH.DEL file [Y/n]?",
       [](ScanConfig& c) { c.UseTrashDel = true; }},
      {"options e", true, Join({TypedKeys("ey"), ReplaceField("No dupes!")}),
       "to replace the ~ with a BEEP.",
       [](ScanConfig& c) {
         // No path is typed for this question; the expected TrashcanFile is TRASHCAN.FIL in the
         // AltfileDir of BaseConfig.
         c.AddToTrashcan = true;
         c.TrashcanFile = "C:\\BBS\\ALTFILE\\TRASHCAN.FIL";
         c.TrashcanText = "No dupes!";
       }},
      {"options n", true, TypedKeys("ny\r"), "Do you want to utilize the NOSCAN feature [Y/n]?",
       [](ScanConfig& c) { c.UseNoScan = true; }},
      // Extended keys arrive as 0 and their scan code: F8, F9 and F10 are B, C and D.
      {"options F8", true,
       Join({{pc::FunctionKey(8)}, TypedKeys("y"), ReplaceField("c:\\f8.bul"), y()}),
       "Should Kelvane create a Bulletin [Y/n]?>",
       [](ScanConfig& c) {
         // F8 has scan code 42h, which is the ASCII code of B, so the menu treats it like that
         // letter and asks the bulletin question.
         c.VirusBulletin = true;
         c.BulletinFile = "C:\\F8.BUL";
       }},
      {"options F9", true, Join({{pc::FunctionKey(9)}, TypedKeys("y")}),
       "scan the KV-TRASH.CAN file [Y/n]?", [](ScanConfig& c) { c.UseTrashCan = true; }},
      {"options F10", true, Join({{pc::FunctionKey(10)}, TypedKeys("y")}),
       "scan the KV-TRASH.DEL file [Y/n]?", [](ScanConfig& c) { c.UseTrashDel = true; }},
      {"arrows only redraw",
       false,
       {pc::kKeyUp, pc::kKeyDown, pc::kKeyLeft, pc::kKeyRight, pc::kKeyEnter, pc::kKeyUp,
        pc::kKeyLeft, pc::kKeyEsc, pc::kKeyEnter},
       "Config Creator \"Options Menu\"",
       [](ScanConfig&) {}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScanConfig base = BaseConfig();
    // The main 7 and main 9 cases answer d to get a default directory. Starting from other values
    // makes that a visible change; if the default were already stored, a key that did nothing
    // would pass.
    base.BadCrcDir = "C:\\OLD-CRC";
    base.ConvertWorkDir = "C:\\CVT";
    LoadedSetup s(base);
    // Options cases need Enter to get in, Enter to get back and then Esc; main menu cases need the
    // Esc alone. Without that last Esc nothing would be saved.
    const Keys keys = c.options ? Join({{pc::kKeyEnter}, c.keys, {pc::kKeyEnter, pc::kKeyEsc}})
                                : Join({c.keys, {pc::kKeyEsc}});
    ASSERT_EQ(s.RunMainMenu(keys), std::nullopt) << s.h.ScreenText();
    EXPECT_TRUE(s.h.ShownAtAWait(c.shown)) << c.shown;
    EXPECT_EQ(s.Saved(), s.Expected(c.change));
    // After the question the menu it came from was drawn again.
    const auto& waits = s.h.keys.Waits();
    // Guards the size() - 2 below, which would wrap round with fewer than two waits.
    ASSERT_GE(waits.size(), 2u);
    if (c.options) {
      // The last wait is the main menu taking Esc, so the one before it is the options menu taking
      // the Enter that leaves it.
      EXPECT_TRUE(SetupHarness::Shows(waits[waits.size() - 2].image, "\"Options Menu\""));
    }
    EXPECT_TRUE(SetupHarness::Shows(waits.back().image, "\"Main Menu\""));
  }
}

TEST(MainMenu, DInEitherCaseAndF10OpenTheDosShell) {
  // F10 has scan code 44h, the ASCII code of D. In this menu it therefore opens the shell, while
  // in the options menu the same key asks about KV-TRASH.DEL.
  for (const Keys& key : {TypedKeys("d"), TypedKeys("D"), Keys{pc::FunctionKey(10)}}) {
    SCOPED_TRACE(key[0]);
    LoadedSetup s(BaseConfig());
    // No interpreter at all: the shell says so and the menu comes back.
    ASSERT_EQ(s.RunMainMenu(Join({key, TypedKeys("\r"), {pc::kKeyEsc}})), std::nullopt);
    EXPECT_TRUE(s.h.ShownAtAWait(" DOS command? ->"));
    EXPECT_TRUE(SetupHarness::Shows(s.h.keys.Waits().back().image, "\"Main Menu\""));
  }
}

TEST(OptionsMenu, LeavingItNeverSavesAndEscThereOnlyRedraws) {
  LoadedSetup s(BaseConfig());
  // Esc in the options menu, a change, back to the main menu; then the input ends.
  EXPECT_EQ(s.RunMainMenu(Join({{pc::kKeyEnter, pc::kKeyEsc}, TypedKeys("3n"), {pc::kKeyEnter}})),
            1);
  // The answer has reached the configuration in memory while the file still holds the loaded
  // bytes, because the input ended before an Esc in the main menu.
  EXPECT_FALSE(s.setup->cfg.CrcCheck);
  EXPECT_EQ(s.Saved(), s.Before());
  const auto& waits = s.h.keys.Waits();
  ASSERT_GE(waits.size(), 3u);
  // Wait 0 is the main menu and wait 1 the options menu; wait 2 follows the Esc and must still
  // show the options menu.
  EXPECT_TRUE(SetupHarness::Shows(waits[2].image, "\"Options Menu\""));
}

}  // namespace
}  // namespace kelvane::setup
