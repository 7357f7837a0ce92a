#pragma once
// The question screens: one per setting, each a boxed title, an explanation and either a Y/n
// answer or the line editor with the current value and a confirmation. They change only the
// working configuration; the main menu saves it.

#include <string_view>

#include "setup/setup_context.h"

namespace kelvane::setup {

// Switch questions: Y (or Enter) turns the feature on, every other key off. A question that
// turns a feature on goes straight on to that feature's own questions.

/// ColourCodes: the letter Y or N.
void AskColourCodes(Setup& setup);
/// BeepChar: 7 or a blank; the chosen byte is written once, so a yes rings the bell.
void AskBeeps(Setup& setup);
/// CrcCheck.
void AskCrcCheck(Setup& setup);
/// NestingSearch.
void AskNesting(Setup& setup);
/// ConvertUploads, then AskConvertFormat.
void AskConvert(Setup& setup);
/// GifCompression, then AskGifUtility (and AskGifSwitches).
void AskGifCompress(Setup& setup);
/// ZipComments, then AskZipProgram (and AskZipSwitches).
void AskZipComments(Setup& setup);
/// ArjComments, then AskArjCommentFile.
void AskArjComments(Setup& setup);
/// ChangeLevels, then AskNewLevels (and AskExemptLevel).
void AskSlDslChange(Setup& setup);
/// VirusBulletin, then AskBulletinFile.
void AskBulletin(Setup& setup);
/// UseTrashCan.
void AskTrashCan(Setup& setup);
/// UseTrashDel.
void AskTrashDel(Setup& setup);
/// UseNoScan, then the NoScan.Lst editor (which does nothing when the feature is off).
void AskNoScan(Setup& setup);
/// UserMsgLog; after a yes the user number: UserMsgFile becomes "USER" + the number as typed
/// (the blanks around it dropped) + ".MSG", or "USER1.MSG" for an empty answer; anything but
/// digits is refused (NeedDigitsForUserNumber) and asked for again. After a no UserMsgFile
/// stays.
void AskUserMsg(Setup& setup);
/// AddToTrashcan; after a yes TrashcanFile becomes AltfileDir + "TRASHCAN.FIL" and the text
/// written after a name is edited (an empty answer keeps it).
void AskTrashcanFil(Setup& setup);

// Text questions: the line editor with the current value, until the SysOp confirms an answer.
// An empty answer brings the previous value back, except in the directory questions, which
// refuse it.

/// SysOpName.
void AskSysOpName(Setup& setup);
/// BbsPath, upper case without trailing backslashes. STATUS.DAT is not read again here.
void AskBbsPath(Setup& setup);
/// LogFile, upper case.
void AskLogFile(Setup& setup);
/// ConvertFormat: ZIP, ARJ or LZH; anything else becomes ARJ. Only when ConvertUploads is on.
void AskConvertFormat(Setup& setup);
/// GifUtility, upper case, with a dot, a full path (drive letter, colon, backslash); then
/// AskGifSwitches. Only when GifCompression is on.
void AskGifUtility(Setup& setup);
/// GifSwitches, as typed. Only when GifCompression is on.
void AskGifSwitches(Setup& setup);
/// ZipCommentProgram, upper case, with a dot, a full path (drive letter, colon, backslash);
/// then AskZipSwitches. Only when ZipComments is on.
void AskZipProgram(Setup& setup);
/// ZipCommentSwitches, as typed. Only when ZipComments is on.
void AskZipSwitches(Setup& setup);
/// ArjCommentFile, upper case, with a dot. Only when ArjComments is on.
void AskArjCommentFile(Setup& setup);
/// BulletinFile, upper case, with a dot. Only when VirusBulletin is on.
void AskBulletinFile(Setup& setup);
/// WorkDir: "D" or the default marker, or a directory that DirectoryAcceptable accepts.
void AskScanWorkDir(Setup& setup);
/// ConvertWorkDir, as AskScanWorkDir.
void AskConvertWorkDir(Setup& setup);
/// VirusDir: "D" for C:\VIRUS, the default, the unchanged value, or an acceptable directory.
void AskVirusDir(Setup& setup);
/// BadCrcDir: "D" for C:\BAD-CRC, the default, the unchanged value, or an acceptable one.
void AskBadCrcDir(Setup& setup);

// Number questions: plain input lines, only when ChangeLevels is on.

/// NewSL and NewDSL (empty answers 1, numbers above 255 stored as 1, no number as 0); then
/// AskExemptLevel.
void AskNewLevels(Setup& setup);
/// ExemptSL (empty answer 255, numbers above 255 stored as 255, no number as 0).
void AskExemptLevel(Setup& setup);

/// The directory test: true when `dir` names a drive and can be created as one new
/// directory (its parent exists, it does not). The directory made for the test is removed
/// again at once; a directory that cannot be removed again is not acceptable.
bool DirectoryAcceptable(Setup& setup, std::string_view dir);

/// The refusal of a directory: in red, the text in double quotes; waits for Enter.
void ShowInvalidDirectory(Setup& setup, std::string_view dir);
/// The refusal of a program name without an extension; waits for Enter.
void NeedFullProgramPath(Setup& setup);
/// The refusal of a program name that does not begin with a drive letter, a colon and a
/// backslash, `path` in double quotes; waits for Enter.
void NeedDriveInProgramPath(Setup& setup, std::string_view path);
/// The refusal of a user number that is not digits only, `answer` in double quotes; waits for
/// Enter.
void NeedDigitsForUserNumber(Setup& setup, std::string_view answer);
/// The refusal of a comment or bulletin file name without an extension; waits for Enter.
void NeedFullCommentPath(Setup& setup);

/// Reads one key as the Y/n answer: true for Y, y or Enter; false for every other key (an
/// extended key answers with its first character, its second is left for the next read).
bool YesNoAnswer(Setup& setup);

}  // namespace kelvane::setup
