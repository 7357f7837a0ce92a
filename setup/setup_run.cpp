/*
 * Runs one setup session from start directory to exit code. RunSetup builds the single Setup that
 * the screens share, then fills its cfg either from the first-run questions or from the existing
 * data file. Only after that do the title screen, main menu, comment directory editor and closing
 * screen follow. A ProcessEnd thrown in any of these steps skips the rest and supplies the exit
 * code.
 */
#include "setup/setup_run.h"

#include <array>
#include <string>

#include "platform/dos/process_end.h"
#include "platform/pc/screen.h"
#include "setup/config_file.h"
#include "setup/list_editors.h"
#include "setup/menus.h"
#include "setup/questions.h"

namespace kelvane::setup {
namespace {

using pc::colours::kBlack;
using pc::colours::kBlue;
using pc::colours::kYellow;

// Our own logo: the name in block letters over a rule, 42 columns wide.
constexpr std::array<std::string_view, 5> kLogoLetters = {
    "#   # ##### #     #   #  ###  #   # #####", "#  #  #     #     #   # #   # ##  # #    ",
    "###   ####  #     #   # ##### # # # #### ", "#  #  #     #      # #  #   # #  ## #    ",
    "#   # ##### #####   #   #   # #   # #####",
};

// Each '#' becomes the solid block 0xDB and any other character a blank, after a two-column
// indent: "# #" gives two blanks, block, blank, block.
std::string LogoLine(std::string_view pattern) {
  std::string line = "  ";
  for (const char c : pattern) line += c == '#' ? '\xDB' : ' ';
  return line;
}

// Every setting after the BBS directory, in the order a first start asks them.
constexpr auto kFirstRunQuestions = std::to_array<void (*)(Setup&)>({
    AskLogFile,     AskUserMsg,        AskCrcCheck,    AskNesting,     AskConvert,
    AskGifCompress, AskZipComments,    AskArjComments, AskSlDslChange, AskBulletin,
    AskScanWorkDir, AskConvertWorkDir, AskVirusDir,    AskBadCrcDir,   AskNoScan,
    AskTrashDel,    AskTrashCan,       AskTrashcanFil, AskColourCodes, AskBeeps,
});

void LineEnds(pc::Screen& screen, int count) {
  for (int i = 0; i < count; ++i) screen.Write("\r\n");
}

}  // namespace

int RunSetup(const SetupServices& services) {
  Setup setup(services);
  try {
    setup.StartDir = setup.dos.CurrentDirectory();
    setup.EditAttr = 5;
    // StartDir must be set before this call, because the data file lives there. The call also sets
    // NewConfigFile, which picks the branch below.
    OpenConfigFile(setup);
    if (setup.NewConfigFile) {
      FirstRunQuestions(setup);
    } else {
      LoadConfig(setup);
    }
    TitleScreen(setup);
    MainMenu(setup);
    // The record file has been open since OpenConfigFile, so any SaveConfig must come before this
    // point.
    setup.config_file.Close();
    EditCommentDirList(setup);
    ClosingScreen(setup);
    return 0;
  } catch (const dos::ProcessEnd& end) {
    // Only ProcessEnd is caught; other exceptions reach the caller.
    return end.code;
  }
}

void FirstRunQuestions(Setup& setup) {
  ReadStatusDat(setup);
  FillDefaults(setup);
  setup.screen.TextBackground(kBlack);
  ShowCreatingNotice(setup);
  AskBbsPath(setup);
  // Read from the confirmed BBS directory, STATUS.DAT's names win over the defaults.
  ReadStatusDat(setup);
  // Follow-up questions such as AskConvertFormat are missing from the table because their switch
  // question calls them after a yes.
  for (const auto question : kFirstRunQuestions) question(setup);
  // The questions change only cfg, so this save puts the answers in the file before the menu
  // opens.
  SaveConfig(setup);
}

void ShowCreatingNotice(Setup& setup) {
  setup.screen.Write("DataFile not found... Please Wait While I create one...");
  // A pause only: OpenConfigFile has already created the file.
  setup.clock.Delay(1000);
  setup.screen.Write("Done!\r\n");
}

void TitleScreen(Setup& setup) {
  pc::Screen& screen = setup.screen;
  const std::string rule = "  " + std::string(75, '\xC4');
  screen.TextColor(kYellow);
  screen.TextBackground(kBlue);
  screen.ClrScr();
  LineEnds(screen, 7);
  for (const std::string_view letters : kLogoLetters) screen.Write(LogoLine(letters) + "\r\n");
  screen.Write("  " + std::string(42, '\xCD') + "\r\n");
  screen.Write("  Upload screening for bulletin boards, set up here" + std::string(5, ' ') +
               "Version 6.90h Beta\r\n");
  LineEnds(screen, 1);
  screen.Write(rule + "\r\n");
  screen.Write("  Configuration editor of the Kelvane upload scanner.\r\n");
  screen.Write("  Free for every SysOp to use and to share.\r\n");
  screen.Write(rule + "\r\n");
  LineEnds(screen, 6);
  screen.Write("<Hit Enter>");
  // The typed text is discarded; the read just holds the screen until Enter.
  setup.input.ReadLine(255);
}

void ClosingScreen(Setup& setup) {
  pc::Screen& screen = setup.screen;
  screen.TextColor(kYellow);
  screen.TextBackground(kBlue);
  screen.ClrScr();
  // Eleven line ends from the top put the text on row 12.
  LineEnds(screen, 11);
  screen.Write("                      Thank You for using Kelvane v6.90\r\n");
  LineEnds(screen, 6);
  setup.clock.Delay(2500);
  // Leaves the cursor below the message, so later output does not overwrite it.
  screen.GotoXY(1, 24);
}

}  // namespace kelvane::setup
