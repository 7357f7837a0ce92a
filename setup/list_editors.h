#pragma once
// The two list files the setup writes for the scanner, NoScan.Lst and ComntDir.Lst: made when
// missing, and extended at their end with the directories the SysOp types. Existing lines are
// never shown, changed or removed.

#include "setup/setup_context.h"

namespace kelvane::setup {

/// The NoScan.Lst editor, run after the NoScan question; does nothing when UseNoScan is off.
/// A new file starts with C:\, BbsPath\, GfilesDir and AltfileDir. Each entry is written
/// without its trailing backslashes and with one backslash, cut to 34 characters; a blank
/// entry ends. A file that cannot be created or appended to is named on the screen with the
/// DOS error, and the setup goes on with the file as it was.
void EditNoScanList(Setup& setup);

/// The ComntDir.Lst editor, run once after the main menu; does nothing when ZipComments and
/// ArjComments are both off. A new file starts empty; entries and failures as EditNoScanList.
void EditCommentDirList(Setup& setup);

}  // namespace kelvane::setup
