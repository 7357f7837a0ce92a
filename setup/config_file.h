#pragma once
// KELVN690.DAT as the setup utility keeps it: found or created with the defaults, loaded with
// the board's names from TAG's STATUS.DAT, saved as record 0.

#include <string_view>

#include "setup/setup_context.h"

namespace kelvane::setup {

/// The version text every load and save puts into the record.
inline constexpr std::string_view kVersionText = "Kelvane Version 6.90";

/// Opens StartDir\Kelvn690.Dat for reading and writing, or creates it holding the defaults
/// (setup.NewConfigFile then set). Ends the program: with 101 (the file removed) when it
/// holds less than one record; with the DOS error, reported on the screen with the file's
/// path, when it exists but cannot be opened for writing, or cannot be created or written.
void OpenConfigFile(Setup& setup);

/// Sets the working configuration to the defaults; BbsPath, GfilesDir and AltfileDir stay,
/// and LogFile is GfilesDir + "SYSOP.LOG".
void FillDefaults(Setup& setup);

/// Reads record 0 into the working configuration, puts the version text in, then takes the
/// board's names from STATUS.DAT (ReadStatusDat). A failed read is reported on the screen
/// with the file's path and ends the program with the DOS error; nothing unread is shown.
void LoadConfig(Setup& setup);

/// Writes the working configuration as record 0 with the version text, Reserved3 empty and
/// Reserved4 to Reserved6 zero. A failed write is reported on the screen with the file's path
/// and ends the program with the DOS error.
void SaveConfig(Setup& setup);

/// Takes BoardName, SysOpName, GfilesDir and AltfileDir from BbsPath\Status.Dat; when it
/// cannot be read, asks for the BBS directory (AskStatusDatPath) until it can. Returns once
/// STATUS.DAT was read, or the program ends.
void ReadStatusDat(Setup& setup);

/// Asks for the BBS directory until its STATUS.DAT can be read: "DOS" opens the DOS shell;
/// "QUIT" or an empty answer ends the program with exit code 0, nothing saved. `failure` is
/// the DOS error of the look at BbsPath\Status.Dat that failed; when BbsPath names a
/// directory, the top row says why the question comes ("STATUS.DAT was not found in C:\BBS;
/// enter the directory that holds it."), and so does each later round after an answer that
/// did not do, except after the DOS shell.
void AskStatusDatPath(Setup& setup, dos::IoResult failure);

}  // namespace kelvane::setup
