#pragma once
// The two menus: the main menu (the board, its paths and directories) and the options menu
// (the feature switches), each showing the current values and one key per question.

#include "setup/setup_context.h"

namespace kelvane::setup {

/// Shows the main menu and acts on one key at a time, letters in either case: 1, 3 to 9 ask
/// their question, D opens the DOS shell, Enter the options menu, any other key redraws.
/// Esc leaves it; the configuration is then saved (SaveConfig) and the menu returns.
void MainMenu(Setup& setup);

/// Shows the options menu and acts on one key at a time (1 to 9, B, C, D, E, N) until Enter;
/// saves nothing.
void OptionsMenu(Setup& setup);

}  // namespace kelvane::setup
