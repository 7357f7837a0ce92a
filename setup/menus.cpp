#include "setup/menus.h"

#include <string>

#include "setup/config_file.h"
#include "setup/dos_shell.h"

namespace kelvane::setup {
namespace {

constexpr std::uint8_t kBlack = 0;
constexpr std::uint8_t kYellow = 14;
constexpr std::uint8_t kWhite = 15;
constexpr std::uint8_t kEscChar = 27;

void DrawMainMenu(Setup& setup) {
  pc::Screen& screen = setup.screen;
  const ScanConfig& cfg = setup.cfg;
  screen.TextBackground(kBlack);
  screen.TextColor(kWhite);
  screen.ClrScr();
  const auto line = [&screen](const std::string& text) { screen.Write(text + "\r\n"); };
  line("");
  line(cfg.VersionText.str() + " Config Creator \"Main Menu\"");
  line("");
  line("Board Name as listed in TAG   : \"" + cfg.BoardName.str() + "\"");
  line("[1] SysOp Name                : " + cfg.SysOpName.str());
  line("[3] Path to your BBS          : " + cfg.BbsPath.str());
  line("[4] Name of the Logfile       : " + cfg.LogFile.str());
  line(cfg.UserMsgLog ? "[5] Log output to USER#.MSG   : Yes - " + cfg.UserMsgFile.str()
                      : std::string("[5] Log output to USER#.MSG   : No"));
  line("[6] Work directory #1         : " + cfg.WorkDir.str());
  line("[7] Work directory #2         : " + cfg.ConvertWorkDir.str());
  line("[8] Virused File Directory    : " + cfg.VirusDir.str());
  line("[9] Bad-Crc File Directory    : " + cfg.BadCrcDir.str());
  line("[D] DOS Command / DOS Shell");
  line("");
  screen.TextColor(kYellow);
  screen.Write("Enter Selection [?] to Change, [ENTER]=Options Menu, Hit [Esc] when done.");
}

}  // namespace

void MainMenu(Setup& setup) {
  for (;;) {
    DrawMainMenu(setup);
    std::uint8_t key = setup.input.ReadKey();
    if (key >= 'a' && key <= 'z') key = static_cast<std::uint8_t>(key - 'a' + 'A');
    if (key == kEscChar) break;
    if (key == 'D') DosShell(setup);
  }
  SaveConfig(setup);
}

}  // namespace kelvane::setup
