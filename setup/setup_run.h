#pragma once
// The setup utility from start to exit, with its first-run sequence and its two full screens.

#include "setup/setup_context.h"

namespace kelvane::setup {

/// Runs the whole setup in the current directory: the configuration file opened or created,
/// the first-run questions or the load, the title screen, the main menu (which saves), the
/// comment-directory list and the closing screen. Returns the exit code: 0, or the code the
/// program ended with (101 for an empty configuration file, 1 when the keyboard input ended,
/// a DOS error for a configuration file that could not be read or written).
int RunSetup(const SetupServices& services);

/// The first start: STATUS.DAT read (the BBS directory asked for when needed), the defaults
/// filled in, the questions asked, and the configuration saved.
void FirstRunQuestions(Setup& setup);

/// "DataFile not found... Please Wait While I create one...", a second's wait, "Done!".
void ShowCreatingNotice(Setup& setup);

/// The title screen, yellow on blue; waits for Enter.
void TitleScreen(Setup& setup);

/// The farewell screen, yellow on blue, shown for 2.5 seconds; leaves the cursor on row 24.
void ClosingScreen(Setup& setup);

}  // namespace kelvane::setup
