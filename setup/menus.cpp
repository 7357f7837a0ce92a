/*
 * Shows the two menus and sends each key to the question that belongs to it. Both menus run the
 * same loop: draw the current values from setup.cfg, read one key, look it up in a table of keys
 * and functions, call the function and draw again. The questions change setup.cfg directly, so the
 * redraw is what shows a new value. The options menu runs inside the main menu and returns to it;
 * the configuration is saved in one place, when the main menu is left.
 */
#include "setup/menus.h"

#include <array>
#include <string>

#include "common/ascii.h"
#include "common/pascal.h"
#include "platform/pc/screen.h"
#include "setup/config_file.h"
#include "setup/dos_shell.h"
#include "setup/questions.h"

namespace kelvane::setup {
namespace {

using pc::colours::kBlack;
using pc::colours::kCyan;
using pc::colours::kWhite;
using pc::colours::kYellow;
constexpr std::uint8_t kEnterChar = 13;
constexpr std::uint8_t kEscChar = 27;

std::string YesNo(bool on) {
  return on ? "Yes" : "No";
}

// One key, a to z as A to Z. An extended key comes as two keys: 0, then its scan code, which
// reaches the menu as a character (F10 is "D").
std::uint8_t ReadMenuKey(Setup& setup) {
  const std::uint8_t key = setup.input.ReadKey();
  return static_cast<std::uint8_t>(UpperAscii(static_cast<char>(key)));
}

// A menu ends its own drawing in yellow or cyan and a question may leave other colours behind, so
// both colours are set again before each drawing.
void StartMenuScreen(Setup& setup) {
  setup.screen.TextBackground(kBlack);
  setup.screen.TextColor(kWhite);
  setup.screen.ClrScr();
}

void Line(Setup& setup, const std::string& text) {
  setup.screen.Write(text + "\r\n");
}

// Reads the configuration and changes nothing in it. The keys printed here and those in
// kMainMenuKeys are kept apart, so a new entry needs a line in both; the board name has no key and
// is only shown.
void DrawMainMenu(Setup& setup) {
  const ScanConfig& cfg = setup.cfg;
  StartMenuScreen(setup);
  Line(setup, "");
  Line(setup, cfg.VersionText.str() + " Config Creator \"Main Menu\"");
  Line(setup, "");
  Line(setup, "Board Name as listed in TAG   : \"" + cfg.BoardName.str() + "\"");
  Line(setup, "[1] SysOp Name                : " + cfg.SysOpName.str());
  Line(setup, "[3] Path to your BBS          : " + cfg.BbsPath.str());
  Line(setup, "[4] Name of the Logfile       : " + cfg.LogFile.str());
  // The file name is shown only while the feature is on, because a No to the question leaves the
  // old name in the configuration.
  Line(setup, cfg.UserMsgLog ? "[5] Log output to USER#.MSG   : Yes - " + cfg.UserMsgFile.str()
                             : std::string("[5] Log output to USER#.MSG   : No"));
  Line(setup, "[6] Work directory #1         : " + cfg.WorkDir.str());
  Line(setup, "[7] Work directory #2         : " + cfg.ConvertWorkDir.str());
  Line(setup, "[8] Virused File Directory    : " + cfg.VirusDir.str());
  Line(setup, "[9] Bad-Crc File Directory    : " + cfg.BadCrcDir.str());
  Line(setup, "[D] DOS Command / DOS Shell");
  Line(setup, "");
  setup.screen.TextColor(kYellow);
  setup.screen.Write("Enter Selection [?] to Change, [ENTER]=Options Menu, Hit [Esc] when done.");
}

// A switch that is on brings extra lines with its settings, so the height of this screen depends
// on the configuration. As in the main menu, the printed keys must be kept in step with the table,
// here kOptionsMenuKeys.
void DrawOptionsMenu(Setup& setup) {
  const ScanConfig& cfg = setup.cfg;
  StartMenuScreen(setup);
  Line(setup, "");
  Line(setup, cfg.VersionText.str() + " Config Creator \"Options Menu\"");
  Line(setup, "");
  // These two settings are stored as characters and not as booleans: 'Y' or 'N' for the colour
  // codes, and for the beeps the character that is sent, 7 for a bell or 32 for a blank.
  Line(setup, "[1] Use ^P Codes in the Log : " + YesNo(cfg.ColourCodes == 'Y'));
  Line(setup, "[2] Send beeps to console   : " + YesNo(cfg.BeepChar == 7));
  Line(setup, "[3] Check CRC in uploads    : " + YesNo(cfg.CrcCheck));
  Line(setup, "[4] Allow Nesting Search    : " + YesNo(cfg.NestingSearch));
  Line(setup, "[5] Convert Uploads         : " + YesNo(cfg.ConvertUploads) +
                  (cfg.ConvertUploads
                       ? ", Uploads will be converted to ." + cfg.ConvertFormat.str() + " format."
                       : std::string()));
  Line(setup, "[6] Compress GIF Uploads    : " + YesNo(cfg.GifCompression));
  if (cfg.GifCompression) {
    Line(setup, "GifUtility Path and EXE     : " + cfg.GifUtility.str());
    Line(setup, "Switches for the GifUtility : " + cfg.GifSwitches.str());
  }
  Line(setup, "[7] Add ZipComments         : " + YesNo(cfg.ZipComments));
  if (cfg.ZipComments) {
    Line(setup, "ZipComment Program          : " + cfg.ZipCommentProgram.str());
    Line(setup, "ZipCom program Switches     : " + cfg.ZipCommentSwitches.str());
  }
  Line(setup, "[8] Add ARJComments         : " + YesNo(cfg.ArjComments));
  if (cfg.ArjComments) {
    // A bare file name is looked for in each upload directory.
    const bool has_drive = cfg.ArjCommentFile.size() >= 2 && cfg.ArjCommentFile[1] == ':';
    // For example, BBS_AD.TXT is shown as "[Current Upload Directory] \BBS_AD.TXT", while
    // C:\UTILS\BBS_AD.TXT is shown as it is.
    Line(setup, std::string("Path to ARJ Comment file    : ") +
                    (has_drive ? "" : "[Current Upload Directory] \\") + cfg.ArjCommentFile.str());
  }
  Line(setup, "[9] Allow SL/DSL changes    : " +
                  (cfg.ChangeLevels ? "Yes, New GSL=" + DecimalText(cfg.NewSL) +
                                          ", New DSL=" + DecimalText(cfg.NewDSL) +
                                          ", Exempt SL=" + DecimalText(cfg.ExemptSL)
                                    : std::string("No")));
  Line(setup, "[B] Use Viri Bulletin       : " + YesNo(cfg.VirusBulletin));
  if (cfg.VirusBulletin) Line(setup, "Viri Bulletin File          : " + cfg.BulletinFile.str());
  Line(setup, "[C] Use the KV-TRASH.CAN    : " + YesNo(cfg.UseTrashCan));
  Line(setup, "[D] Use the KV-TRASH.DEL    : " + YesNo(cfg.UseTrashDel));
  Line(setup, "[N] Allow NoScan Feature    : " + YesNo(cfg.UseNoScan));
  Line(setup, "[E] Add to the TrashCan.Fil : " + YesNo(cfg.AddToTrashcan));
  if (cfg.AddToTrashcan) {
    Line(setup, "Path and File to add to is  : " + cfg.TrashcanFile.str());
    Line(setup, "Text to add after filename  : " + cfg.TrashcanText.str());
  }
  Line(setup, "");
  setup.screen.TextColor(kCyan);
  setup.screen.Write("Enter Selection [?] to Change, [ENTER]=Main Menu");
}

using MenuAction = void (*)(Setup&);

// Pairs a key with its question. A plain function pointer is enough because every question takes
// the Setup and nothing else.
struct MenuKey {
  std::uint8_t key;
  MenuAction action;
};

// Letters must stand here in upper case, since ReadMenuKey has already raised the key. Enter and
// Esc are missing because MainMenu handles them before the lookup.
constexpr auto kMainMenuKeys = std::to_array<MenuKey>({
    {'1', AskSysOpName},
    {'3', AskBbsPath},
    {'4', AskLogFile},
    {'5', AskUserMsg},
    {'6', AskScanWorkDir},
    {'7', AskConvertWorkDir},
    {'8', AskVirusDir},
    {'9', AskBadCrcDir},
    {'D', DosShell},
});

// The same letter may stand in both tables with different meanings, as D does: here it is a
// question, in the main menu the DOS shell.
constexpr auto kOptionsMenuKeys = std::to_array<MenuKey>({
    {'1', AskColourCodes},
    {'2', AskBeeps},
    {'3', AskCrcCheck},
    {'4', AskNesting},
    {'5', AskConvert},
    {'6', AskGifCompress},
    {'7', AskZipComments},
    {'8', AskArjComments},
    {'9', AskSlDslChange},
    {'B', AskBulletin},
    {'C', AskTrashCan},
    {'D', AskTrashDel},
    {'E', AskTrashcanFil},
    {'N', AskNoScan},
});

// The question of a key; null for a key that only redraws the menu.
template <std::size_t N>
MenuAction ActionFor(const std::array<MenuKey, N>& keys, std::uint8_t key) {
  // The first entry that matches wins, so a key listed twice would reach only its first question.
  for (const MenuKey& entry : keys) {
    if (entry.key == key) return entry.action;
  }
  return nullptr;
}

}  // namespace

void MainMenu(Setup& setup) {
  for (;;) {
    DrawMainMenu(setup);
    const std::uint8_t key = ReadMenuKey(setup);
    if (key == kEscChar) break;
    if (key == kEnterChar) {
      // Returns here after Enter in the options menu, and the next pass draws the main menu again
      // with whatever was changed there.
      OptionsMenu(setup);
    } else if (const MenuAction action = ActionFor(kMainMenuKeys, key)) {
      action(setup);
    }
  }
  // Reached only through Esc, the one way out of the loop, so the changes of both menus are saved
  // together.
  SaveConfig(setup);
}

void OptionsMenu(Setup& setup) {
  for (;;) {
    DrawOptionsMenu(setup);
    const std::uint8_t key = ReadMenuKey(setup);
    // Enter is the only way out; Esc has no entry in the table and just draws this menu again.
    if (key == kEnterChar) return;
    if (const MenuAction action = ActionFor(kOptionsMenuKeys, key)) action(setup);
  }
}

}  // namespace kelvane::setup
