#pragma once
// The main menu: the settings of the board and its directories, one key each.

#include "setup/setup_context.h"

namespace kelvane::setup {

/// Shows the main menu and acts on one key at a time until Esc; then saves the configuration
/// (SaveConfig) and returns. D opens the DOS shell; every other key redraws the menu.
void MainMenu(Setup& setup);

}  // namespace kelvane::setup
