/*
 * Asks the setup's questions and puts the answers into setup.cfg, where the menus show them;
 * saving the configuration is left to the caller. Yes/no questions go through SwitchQuestion, and
 * those with details then call a follow-up that returns at once when the switch is off. Text
 * answers go through AskText, where a TextQuestion says how an answer is converted and which Rule
 * it must meet. Levels are read as text, confirmed, and only then turned into numbers. The
 * follow-ups form chains, such as GIF compression, then its utility, then its switches, so one key
 * in a menu can lead through several screens.
 */
#include "setup/questions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/pascal.h"
#include "platform/pc/screen.h"
#include "setup/line_editor.h"
#include "setup/list_editors.h"

namespace kelvane::setup {
namespace {

using pc::colours::kRed;
using Lines = std::vector<std::string>;

constexpr char kBell = '\x07';
constexpr std::string_view kChangesPrompt = "Changes - ";
// Stored in place of a path when the SysOp enters D for a work directory. It has no drive letter
// and would fail the directory test, so DirectoryRuleAccepts compares it first.
constexpr std::string_view kDefaultWorkDirMarker = "KELVANE_DEFAULT_WORK_DIRECTORY";

void WriteLines(Setup& setup, const Lines& lines) {
  for (const std::string& line : lines) setup.screen.Write(line + "\r\n");
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The scanner starts a configured utility only by a full path, never from a search (during the
// checks the current directory is the upload directory): the path must begin with a drive
// letter, a colon and a backslash.
bool IsFullProgramPath(std::string_view path) {
  // The length is tested first so that the indexes below stay inside the text. "C:\UTILS\ZN.EXE"
  // passes; "C:ZN.EXE" fails on its third character and "ZN.EXE" on its second.
  if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return false;
  const char drive = path[0];
  return (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
}

// A user number as typed, without the blanks around it; nullopt unless it is digits only.
std::optional<std::string> UserNumberOf(std::string_view answer) {
  const std::size_t first = answer.find_first_not_of(' ');
  // Blanks alone count as an empty answer and not as a wrong one: the caller gets an empty string,
  // for which it has a default, and no nullopt.
  if (first == std::string_view::npos) return std::string();
  // For " 12 " the first digit is at 1 and the last at 2, so 2 - 1 + 1 = 2 characters are taken
  // and "12" remains.
  const std::string_view number = answer.substr(first, answer.find_last_not_of(' ') - first + 1);
  // Blanks inside the number are still there at this point, so "1 2" is refused, as "+12" is.
  if (number.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::string(number);
}

// The header, the explanation, an empty line, the prompt and the answer.
bool SwitchQuestion(Setup& setup, const Lines& explanation, std::string_view prompt) {
  // The header clears the screen, so it has to come before the explanation. One key answers the
  // prompt and the result goes back to the caller, which decides where it is stored.
  QuestionHeader(setup);
  WriteLines(setup, explanation);
  setup.screen.Write("\r\n");
  setup.screen.Write(prompt);
  return YesNoAnswer(setup);
}

// Two separate types in place of two booleans, so that the compiler refuses an Upper where a Strip
// belongs.
enum class Upper { kNo, kYes };
enum class Strip { kNo, kYes };

// What an answer must be before it is offered for confirmation.
enum class Rule {
  // The answer only has to be confirmed; an empty one still brings back the previous value.
  kNone,
  kDot,            ///< a file name with an extension; otherwise `notice`
  kProgram,        ///< the dot rule, then a full path: drive letter, colon, backslash
  kFormat,         ///< ZIP, ARJ or LZH; anything else becomes ARJ
  kWorkDir,        ///< "D" or the default marker, or an acceptable new directory
  kQuarantineDir,  ///< "D" or `default_dir`, the unchanged value, or an acceptable directory
};

// Describes one text question for AskText. The callers name the members they set, and such names
// must follow the order of declaration, so moving a member here means changing the callers too.
// Explanation and limit are set by each caller; the rest defaults to taking the answer as typed.
struct TextQuestion {
  Lines text;  ///< the explanation and the example lines
  std::uint8_t limit;
  Upper upper = Upper::kNo;
  Strip strip = Strip::kNo;
  Rule rule = Rule::kNone;
  // Required with kDot and kProgram, since AskText calls it when the dot is missing; the other
  // rules do not use it.
  void (*notice)(Setup&) = nullptr;
  // Required with kQuarantineDir: left empty, it would let an empty answer pass as the default. It
  // is a view, so the text behind it must live as long as the question; the callers give literals.
  std::string_view default_dir = {};
};

// The directory rules; may replace a "D" in `field` by the question's default.
template <std::size_t N>
bool DirectoryRuleAccepts(Setup& setup, Str<N>& field, const TextQuestion& question,
                          const std::string& previous) {
  if (question.rule == Rule::kWorkDir) {
    // Only a capital D is compared; a small one works because these questions raise the answer to
    // upper case first.
    if (field == "D") field = kDefaultWorkDirMarker;
    // The previous value gets no exception here: an unchanged work directory is tested again and
    // refused if it exists by now, because the scanner creates and removes it itself.
    return field == kDefaultWorkDirMarker || DirectoryAcceptable(setup, field.view());
  }
  if (field == "D") field = question.default_dir;
  // The default and the unchanged value pass without the disk test. A quarantine directory may
  // already exist and hold files, and DirectoryAcceptable refuses a directory that exists, so the
  // SysOp could otherwise not keep the one in use.
  return field == question.default_dir || field == previous ||
         DirectoryAcceptable(setup, field.view());
}

// Asks until an answer is confirmed. Every pass starts from the value the question began
// with, so a refused or unconfirmed answer never survives into the next pass.
template <std::size_t N>
void AskText(Setup& setup, Str<N>& field, const TextQuestion& question) {
  // A copy is needed because the field itself takes each new answer while the question is still
  // open.
  const std::string previous = field.str();
  for (;;) {
    field = previous;
    QuestionHeader(setup);
    WriteLines(setup, question.text);
    std::string answer;
    EditLine(setup, answer, question.limit, kChangesPrompt, setup.EditAttr, field.view());
    // Converted before any rule looks at it, so that the comparisons work on one spelling:
    // "c:\virus\" becomes "C:\VIRUS\" and then "C:\VIRUS", which equals the default directory.
    if (question.upper == Upper::kYes) answer = UpperText(answer);
    if (question.strip == Strip::kYes) answer = StripTrailingBackslashes(answer);
    // From here on the rules and the confirmation read the field and not the answer, so the SysOp
    // confirms exactly what is stored.
    field = answer;
    if (question.rule == Rule::kWorkDir || question.rule == Rule::kQuarantineDir) {
      // An empty answer is refused here, before the previous value could come back.
      if (!DirectoryRuleAccepts(setup, field, question, previous)) {
        ShowInvalidDirectory(setup, field.view());
        // The next pass puts the previous value back into the field, so the refused directory is
        // gone from the edit line too.
        continue;
      }
    }
    // Comes before the dot and path rules, so a previous value brought back by an empty answer has
    // to meet them as well.
    if (field.empty()) field = previous;
    // A program path passes two tests in turn. "GIFLITE" has no dot and gets the question's
    // notice; "GIFLITE.EXE" passes that and fails the path test; "C:\UTILS\GIFLITE.EXE" passes
    // both.
    const bool needs_dot = question.rule == Rule::kDot || question.rule == Rule::kProgram;
    if (needs_dot && field.view().find('.') == std::string_view::npos) {
      question.notice(setup);
      continue;
    }
    if (question.rule == Rule::kProgram && !IsFullProgramPath(field.view())) {
      NeedDriveInProgramPath(setup, field.view());
      continue;
    }
    // A wrong format is replaced and not refused: "RAR" turns into "ARJ", which the SysOp then
    // sees in the confirmation and can still reject. The comparison is with capitals, so the
    // question must set Upper::kYes.
    if (question.rule == Rule::kFormat && field != "ZIP" && field != "ARJ" && field != "LZH") {
      field = "ARJ";
    }
    setup.screen.Write("\r\n" + Quoted(field.view()) + ", is this correct [Y/n]?");
    // Yes is the only way out of the loop, and it leaves the new value in the field; after a No
    // the next pass begins with the previous value again.
    if (YesNoAnswer(setup)) return;
  }
}

// A level typed as a signed decimal number, its low 16 bits kept; no number gives 0.
std::uint16_t LevelValue(std::string_view text) {
  // "-1" gives 65535 and "70000" gives 70000 - 65536 = 4464, so the callers have to limit the
  // range themselves.
  return static_cast<std::uint16_t>(ParseInt32(text).value_or(0));
}

}  // namespace

// Enter counts as yes, as the capital Y in the prompts says; every other key, Esc included, is a
// no. The key acts at once, without an Enter after it.
bool YesNoAnswer(Setup& setup) {
  const std::uint8_t key = setup.input.ReadKey();
  return key == '\r' || key == 'Y' || key == 'y';
}

bool DirectoryAcceptable(Setup& setup, std::string_view dir) {
  // Creating the directory is the test itself: it fails for a path that DOS cannot make and also
  // for a directory that already exists, which keeps a work directory from being one with files in
  // it.
  if (setup.dos.MakeDirectory(dir) != dos::kOk) return false;
  // The scanner makes these directories itself; the test leaves nothing behind.
  if (setup.dos.RemoveDirectory(dir) != dos::kOk) return false;
  // A path without a drive can pass both steps above, since it is taken from the current
  // directory, and is refused only here: "SCANWORK" fails, "C:\SCANWORK" passes.
  return dir.find(':') != std::string_view::npos;
}

// Leaves the text colour red; the QuestionHeader of the next pass sets its own colours again. The
// line read at the end only waits for Enter and its text is dropped.
void ShowInvalidDirectory(Setup& setup, std::string_view dir) {
  pc::Screen& screen = setup.screen;
  screen.TextColor(kRed);
  screen.Write(std::string(1, kBell) + "\r\n");
  screen.Write("Invalid Directory specification! Please try a different one...\r\n");
  screen.Write(Quoted(dir) + " is not an acceptable directory!\r\n");
  screen.Write("\r\n");
  screen.Write("<Return> to continue" + std::string(1, kBell));
  setup.input.ReadLine(255);
}

namespace {

// The refusal of a utility's path, with what was wrong with it when there is more to say.
void RefuseProgramPath(Setup& setup, std::string_view why) {
  // Shared by the two refusals of a program path. An empty reason leaves its line out, which suits
  // a missing file extension, where the first message already says what is wanted.
  pc::Screen& screen = setup.screen;
  screen.Write("\r\n");
  screen.Write(std::string(3, kBell) + "Please specify a FULL path and FILENAME.EXE\r\n");
  if (!why.empty()) screen.Write(std::string(why) + "\r\n");
  screen.Write("      Example: c:\\utils\\whatever.EXE\r\n");
  screen.Write("\r\n");
  screen.Write("--Paused--\r\n");
  setup.input.ReadLine(255);
}

}  // namespace

// Takes the Setup alone so that it fits the notice pointer of TextQuestion; NeedDriveInProgramPath
// also needs the path, so AskText calls it directly.
void NeedFullProgramPath(Setup& setup) {
  RefuseProgramPath(setup, "");
}

void NeedDriveInProgramPath(Setup& setup, std::string_view path) {
  RefuseProgramPath(setup,
                    Quoted(path) + " does not begin with a drive letter, a colon and a backslash.");
}

// Shows the answer as it was typed, in quotes, so that blanks or a sign in it can be seen.
void NeedDigitsForUserNumber(Setup& setup, std::string_view answer) {
  pc::Screen& screen = setup.screen;
  screen.Write("\r\n");
  screen.Write(std::string(1, kBell) + Quoted(answer) + " is not a user number.\r\n");
  screen.Write("Please enter the User # in digits only, for example 12.\r\n");
  screen.Write("\r\n");
  screen.Write("--Paused--\r\n");
  setup.input.ReadLine(255);
}

// The notice of both the ARJ comment file and the bulletin file, shown when the name has no dot.
void NeedFullCommentPath(Setup& setup) {
  pc::Screen& screen = setup.screen;
  screen.Write("\r\n");
  screen.Write(std::string(3, kBell) +
               "Please specify the FULL - Drive Letter\\Path\\Filename of your Comment File.\r\n");
  screen.Write("\r\n");
  screen.Write("Example: c:\\utils\\Your_Ad.Txt\r\n");
  screen.Write("\r\n");
  screen.Write("--Paused--\r\n");
  setup.input.ReadLine(255);
}

// Switch questions.

void AskColourCodes(Setup& setup) {
  const bool yes =
      SwitchQuestion(setup,
                     {"Kelvane will utilize the ^P color codes used by TAG. You have the",
                      "option of having these color codes written into the logfile, so that",
                      "the log shows in color when you read it from within TAG. Answer No",
                      "if you read the logfile with a plain text viewer."},
                     "Should Kelvane send \"^P Color Codes\" to the logfile. [Y/n]?>");
  // Stored as a letter, which the options menu compares with 'Y'.
  setup.cfg.ColourCodes = yes ? 'Y' : 'N';
}

void AskBeeps(Setup& setup) {
  const bool yes = SwitchQuestion(
      setup,
      {"Kelvane will send \"Beeps\" to the local console in certain cases such",
       "as when a virus is found or an upload fails its CRC check. If your",
       "board stands where the beeps would disturb someone you can turn", "them off here."},
      "Should Kelvane send \"Beeps\" to the console. [Y/n]?>");
  // The setting is the character to send and not a switch: 7 is the bell, 32 a blank. Code that
  // writes it needs no test of its own.
  setup.cfg.BeepChar = yes ? 7 : 32;
  // Sends the chosen character at once, so a Yes is heard here and a No prints only a blank.
  setup.screen.Write(std::string(1, static_cast<char>(setup.cfg.BeepChar)) + "\r\n");
}

void AskCrcCheck(Setup& setup) {
  setup.cfg.CrcCheck =
      SwitchQuestion(setup,
                     {"Kelvane can check the CRC in all Uploads to the BBS for you.",
                      "Every archive is tested with its own archiver before anything",
                      "else is done with it. When an upload fails the test Kelvane will move",
                      "it to C:\\BAD-CRC\\ which will be created automatically."},
                     "Should Kelvane do CRC Checking [Y/n]?>");
}

void AskNesting(Setup& setup) {
  setup.cfg.NestingSearch = SwitchQuestion(
      setup,
      {"Kelvane has a special feature called \"Nesting\" that will help secure",
       "your board. Archives are often uploaded that hold other archives",
       "inside them, and a virus can hide in any one of them.", "",
       "With Nesting on, Kelvane unpacks every archive it finds inside an",
       "upload and scans its contents as well, level by level, until no",
       "archive is left. An infected file found at any level is treated",
       "the same as an infected upload. This takes a little longer for",
       "large uploads, but we strongly suggest that you leave this feature", "turned on."},
      "Should Kelvane check for nested files [Y/n]?>");
}

void AskConvert(Setup& setup) {
  setup.cfg.ConvertUploads =
      SwitchQuestion(setup,
                     {"Kelvane can repack the archives uploaded to your board and convert",
                      "all the uploads to either ARJ, ZIP or LZH formats. This will allow",
                      "complete file maintenance for your file areas."},
                     "Convert Uploads [Y/n]?");
  // Called after a No as well; the follow-up tests the switch itself and returns, and the stored
  // format stays for the next time conversion is turned on. The other switches with details work
  // in the same way.
  AskConvertFormat(setup);
}

void AskGifCompress(Setup& setup) {
  setup.cfg.GifCompression =
      SwitchQuestion(setup,
                     {"Kelvane will allow GIF(Graphic Interface Files) that are uploaded",
                      "to be compressed with an external GIF utility such as GIFLITE.EXE",
                      "or 2JPG.EXE. What the compression saved is recorded in the",
                      setup.cfg.LogFile.str() + " File."},
                     "Allow Gif File Compression [Y/n]?");
  // Leads on to the switches of the utility as well, so a Yes here means three screens in all.
  AskGifUtility(setup);
}

void AskZipComments(Setup& setup) {
  setup.cfg.ZipComments =
      SwitchQuestion(setup,
                     {"Kelvane will allow ZIPcomments to be added to files Uploaded ",
                      "to your board. The comment is added by an external program such",
                      "as ZN.EXE, and only to uploads in the directories that you list",
                      "in the ComntDir.Lst file. Kelvane will help you build that list",
                      "when you leave the setup."},
                     "Allow ZIPcomments [Y/n]?");
  AskZipProgram(setup);
}

void AskArjComments(Setup& setup) {
  setup.cfg.ArjComments =
      SwitchQuestion(setup,
                     {"As with the ZIPcomment Kelvane will also allow ARJcomments to be added to",
                      "ARJ files uploaded to the directories listed in ComntDir.Lst. ARJ.EXE",
                      "itself adds the comment, from a text file that you name next."},
                     "Allow ARJcomments [Y/n]?");
  AskArjCommentFile(setup);
}

void AskSlDslChange(Setup& setup) {
  setup.cfg.ChangeLevels =
      SwitchQuestion(setup,
                     {"Kelvane allows the SysOp the option of changing SL's and DSL's",
                      "of users who upload files that hold a virus. If you allow this,",
                      "the uploader's levels are lowered to the levels that you give",
                      "next, unless his SL is at or above the Exempt level."},
                     "Allow Kelvane to Change SL's and DSL's [Y/n]?");
  // Asks the new levels and then the exempt level; after a No the stored levels remain as they
  // were.
  AskNewLevels(setup);
}

void AskBulletin(Setup& setup) {
  setup.cfg.VirusBulletin = SwitchQuestion(
      setup,
      {"Kelvane will create a BULLETIN file of all users who Upload any ",
       "Virused Files to " + setup.cfg.BoardName.str() + ". The only exception will be",
       "users whose SL is at or above the Exempt level that you set with",
       "the SL/DSL changes. If you do not allow SL/DSL changes",
       "then the Default EXEMPT level of 255 will be used. The bulletin",
       "can be shown to your callers, so that everyone knows who has been",
       "uploading infected files."},
      "Should Kelvane create a Bulletin [Y/n]?>");
  AskBulletinFile(setup);
}

void AskTrashCan(Setup& setup) {
  setup.cfg.UseTrashCan = SwitchQuestion(
      setup,
      {"As will the KV-TRASH.DEL file Kelvane allows a second trashcan",
       "file, KV-TRASH.CAN, of file names to watch for. Kelvane looks for",
       "these names among the files unpacked from every archive upload.",
       "A match is only reported on the screen and in the log; nothing", "is deleted or changed."},
      "Do you want Kelvane to scan the KV-TRASH.CAN file [Y/n]?");
}

void AskTrashDel(Setup& setup) {
  setup.cfg.UseTrashDel = SwitchQuestion(
      setup,
      {"Kelvane has a feature that you can utilize which will allow certain",
       "files to be deleted as soon as they are uploaded. List the names",
       "of these \"Unwanted Files\" in the KV-TRASH.DEL file in the Kelvane",
       "directory, one per line; the wildcards * and ? are allowed, as in",
       "*.BAK. Every file in the upload directory that matches a line is",
       "deleted, also files that were uploaded there earlier, so be",
       "careful with what you list. When the file is missing Kelvane", "says so and goes on."},
      "Do you want Kelvane to scan the KV-TRASH.DEL file [Y/n]?");
}

void AskNoScan(Setup& setup) {
  // The same object that the answer is stored in, seen as read-only for the texts below. The four
  // directories shown here repeat the first lines that EditNoScanList writes into a new file, so a
  // change to one list belongs in the other too.
  const ScanConfig& cfg = setup.cfg;
  setup.cfg.UseNoScan =
      SwitchQuestion(setup,
                     {"Kelvane has a feature that you can utilize which will allow certain",
                      "upload directories to be left alone. Uploads to a directory that is",
                      "listed in the NoScan.Lst file are not processed at all: no CRC",
                      "check, no virus scan, no conversion. Kelvane will help you build",
                      "the list now. A new NoScan.Lst starts with these directories,",
                      "which callers should never be able to upload to:", "", "C:\\",
                      cfg.BbsPath.str() + "\\", cfg.GfilesDir.str(), cfg.AltfileDir.str()},
                     "Do you want to utilize the NOSCAN feature [Y/n]?");
  // Runs before the menu returns, and does nothing when the answer above was No.
  EditNoScanList(setup);
}

void AskUserMsg(Setup& setup) {
  const bool yes = SwitchQuestion(
      setup,
      {"Kelvane will write an optional " + setup.cfg.GfilesDir.str() + "USER#.MSG file.",
       "Every line that goes into the logfile is then copied into the message",
       "file of the user number that you give, so that he can read it in TAG."},
      "Would you like to use this feature [Y/n]?>");
  setup.cfg.UserMsgLog = yes;
  // A No keeps the old file name in the configuration; the menu hides it while the feature is off.
  if (!yes) return;
  // The number becomes part of a file name: " 12" or "+12" would name another file than
  // USER12.MSG, so only digits are taken.
  std::optional<std::string> number;
  // Repeats until UserNumberOf returns a value, so the number can be read without a further test
  // after the loop. An empty string is such a value and ends the loop as well.
  for (;;) {
    setup.screen.Write("\r\n");
    setup.screen.Write("Please enter the User # to send the log to>");
    const std::string answer = setup.input.ReadLine(255);
    number = UserNumberOf(answer);
    if (number) break;
    NeedDigitsForUserNumber(setup, answer);
  }
  // An empty answer means user 1; " 12 " gives USER12.MSG.
  setup.cfg.UserMsgFile = number->empty() ? "USER1.MSG" : "USER" + *number + ".MSG";
}

void AskTrashcanFil(Setup& setup) {
  ScanConfig& cfg = setup.cfg;
  const bool yes = SwitchQuestion(
      setup,
      {"Kelvane will allow you to append all files uploaded to " + Quoted(cfg.BoardName.view()),
       "to your " + cfg.AltfileDir.str() + "TRASHCAN.FIL. This will prevent another",
       "caller from uploading the same file again, as TAG refuses every",
       "name that its TRASHCAN.FIL lists. The text that you give next is",
       "shown to a caller who tries."},
      "Would you like to use this feature [Y/n]?>");
  cfg.AddToTrashcan = yes;
  if (!yes) return;
  // Built anew at each Yes, so it follows the current AltfileDir. The name is joined on directly,
  // which relies on AltfileDir ending with a backslash.
  cfg.TrashcanFile = cfg.AltfileDir.str() + "TRASHCAN.FIL";
  setup.screen.Write("\r\n\r\n");
  WriteLines(setup, {"You may now specify a text string that will be displayed to a ",
                     "user who attempts to upload a file that is found in the TRASHCAN.FIL", "",
                     "Inserting a ^# before the text will tell Kelvane to replace the ^ with",
                     "a ^P character so that TAG will display ANSI to the user. The # sign",
                     "should equal 0-9, please see the TAG docs for more info on ^P color ",
                     "if you are unsure of them. Inserting a ~ (Tilde) will tell Kelvane",
                     "to replace the ~ with a BEEP.", ""});
  std::string answer;
  // Uses the line editor directly and not AskText, so the text is taken without a confirmation.
  EditLine(setup, answer, 45, kChangesPrompt, setup.EditAttr, cfg.TrashcanText.view());
  // An empty line keeps the text that was there before.
  if (!answer.empty()) cfg.TrashcanText = answer;
}

// Text questions.

void AskSysOpName(Setup& setup) {
  // No rule and no change of case: the name is stored as typed, up to 36 characters.
  AskText(setup, setup.cfg.SysOpName,
          {.text = {"Who is the SysOp of " + Quoted(setup.cfg.BoardName.view()) + "?", ""},
           .limit = 36});
}

void AskBbsPath(Setup& setup) {
  // Stored without its final backslash, because the places that use the path add one themselves;
  // "c:\bbs\" becomes "C:\BBS". No rule tests that the directory exists.
  AskText(setup, setup.cfg.BbsPath,
          {.text = {"Please enter the PATH to your BBS directory. Please enter the",
                    "full path with its drive letter: the directory that holds TAG's",
                    "STATUS.DAT file.", "", "                    <Example> C:\\BBS", ""},
           .limit = 80,
           .upper = Upper::kYes,
           .strip = Strip::kYes});
}

void AskLogFile(Setup& setup) {
  // The texts are built once, before AskText starts, so the example line shows the value from the
  // start of the question even after an answer was rejected.
  AskText(setup, setup.cfg.LogFile,
          {.text = {"The LogFile can be ANY valid filename but we suggest that you",
                    "use the same logfile as TAG, so that everything Kelvane does can",
                    "be read from within TAG. Please give the full Drive:\\Path\\Filename",
                    "of the logfile.", "", "Example: " + setup.cfg.LogFile.str(), ""},
           .limit = 128,
           .upper = Upper::kYes});
}

void AskConvertFormat(Setup& setup) {
  if (!setup.cfg.ConvertUploads) return;
  // The limit of 3 cells fits the three allowed names; whatever else is typed ends up as ARJ.
  AskText(setup, setup.cfg.ConvertFormat,
          {.text = {"Now that you decided to use the conversion feature what format should",
                    "Kelvane convert the Uploads to? (ZIP, ARJ or LZH)", ""},
           .limit = 3,
           .upper = Upper::kYes,
           .rule = Rule::kFormat});
}

void AskGifUtility(Setup& setup) {
  if (!setup.cfg.GifCompression) return;
  // The name needs both an extension and a full path, as the scanner does not search for the
  // program.
  AskText(setup, setup.cfg.GifUtility,
          {.text = {"Please include the FULL Drive:\\Path\\Filename.Exe to whichever",
                    "GIF utility you will be using (GIFLITE.EXE or 2JPG.EXE).", "",
                    "        <Example> c:\\utils\\archives\\giflite.exe", ""},
           .limit = 128,
           .upper = Upper::kYes,
           .rule = Rule::kProgram,
           .notice = NeedFullProgramPath});
  // Asked only once the program has been confirmed, since AskText does not return before that.
  AskGifSwitches(setup);
}

void AskGifSwitches(Setup& setup) {
  if (!setup.cfg.GifCompression) return;
  // The case is kept as typed, unlike in the paths, because a program may tell /o from /O. An
  // empty answer keeps the previous switches.
  AskText(setup, setup.cfg.GifSwitches,
          {.text = {"Now we will need to know of any switches that may be needed",
                    "by the GIF utility. Refer to the documentation that came with",
                    "it for the switches that it takes.", "",
                    "    An Example for GIFLITE.EXE could be - /o /t -9 -b", ""},
           .limit = 34});
}

void AskZipProgram(Setup& setup) {
  if (!setup.cfg.ZipComments) return;
  // The same rule and notice as for the GIF utility: "ZN.EXE" alone is refused, "C:\UTILS\ZN.EXE"
  // is taken.
  AskText(setup, setup.cfg.ZipCommentProgram,
          {.text = {"Now we will have to know what utility you will be using on ZIP",
                    "files to add the comments. Please include the FULL",
                    "Drive:\\Path\\Filename.Exe of the program.", "",
                    "            <Example> c:\\utils\\archives\\zn.exe", ""},
           .limit = 128,
           .upper = Upper::kYes,
           .rule = Rule::kProgram,
           .notice = NeedFullProgramPath});
  AskZipSwitches(setup);
}

void AskZipSwitches(Setup& setup) {
  if (!setup.cfg.ZipComments) return;
  // Typed case is kept here too, and the 34 cells are the same as for the GIF switches.
  AskText(setup, setup.cfg.ZipCommentSwitches,
          {.text = {"Now we will need to know of any switches that may be needed",
                    "by the ZIPUtility. Refer to the documentation that came with",
                    "it for the switches that add a comment to an archive.", ""},
           .limit = 34});
}

void AskArjCommentFile(Setup& setup) {
  if (!setup.cfg.ArjComments) return;
  // Uses the dot rule and not the program rule, because a bare file name is a valid answer with a
  // meaning of its own. BBS_AD.TXT passes here, whereas the full path test would refuse it.
  AskText(setup, setup.cfg.ArjCommentFile,
          {.text = {"Now we will have to know the name of the TEXT file that will be added",
                    "as the comment of ARJ uploads. You can give it in one of two ways.",
                    "With a FULL Drive:\\Path\\Filename the same comment file is used for",
                    "every upload, whichever directory it was uploaded to.",
                    "With just a Filename (no drive and no path) Kelvane looks for a",
                    "file of that name in the directory of each upload, so that every",
                    "upload directory can have a comment of its own. Remember to put",
                    "the file into each of those directories: an upload directory",
                    "without it gets no comment.", "",
                    "        <Example> c:\\utils\\archives\\bbs_ad.txt or just bbs_ad.txt", ""},
           .limit = 128,
           .upper = Upper::kYes,
           .rule = Rule::kDot,
           .notice = NeedFullCommentPath});
}

void AskBulletinFile(Setup& setup) {
  if (!setup.cfg.VirusBulletin) return;
  // Only the extension is tested, so a name such as VIRIUSER is sent back with the notice; whether
  // the path can be written is not tried here.
  AskText(setup, setup.cfg.BulletinFile,
          {.text = {"Now we will have to know the name of the TEXT file that will be used",
                    "as the bulletin. Please give its FULL Drive:\\Path\\Filename.", "",
                    "           <Example> c:\\bbs\\kelvane\\viriuser.bul", ""},
           .limit = 128,
           .upper = Upper::kYes,
           .rule = Rule::kDot,
           .notice = NeedFullCommentPath});
}

void AskScanWorkDir(Setup& setup) {
  // Upper case and stripping are both needed by the rule: the first lets a small d stand for the
  // default, the second removes a final backslash before the directory is tried.
  AskText(setup, setup.cfg.WorkDir,
          {.text = {"You have the option of specifing a work directory that will be used ",
                    "to unpack the uploads for the virus scan. It must not exist yet:",
                    "Kelvane creates it for each upload and removes it, with all that is",
                    "in it, when it is done. Never name a directory that holds anything.", "",
                    "                    Example: C:\\BBS\\UPLOADS\\SCANWORK", "",
                    "Enter D for the Kelvane Default Directory..."},
           .limit = 128,
           .upper = Upper::kYes,
           .strip = Strip::kYes,
           .rule = Rule::kWorkDir});
}

void AskConvertWorkDir(Setup& setup) {
  // Handled like work directory #1, with the same marker for the default, so both settings can
  // hold the same marker text.
  AskText(setup, setup.cfg.ConvertWorkDir,
          {.text = {"You have the option of specifing a work directory that will be used",
                    "to convert the uploads. As work directory #1 it must not exist yet:",
                    "Kelvane creates it and removes it again with all that is in it.", "",
                    "                    Example: C:\\BBS\\UPLOADS\\CVT_WORK", "",
                    "Enter D for the Kelvane Default Directory..."},
           .limit = 128,
           .upper = Upper::kYes,
           .strip = Strip::kYes,
           .rule = Rule::kWorkDir});
}

void AskVirusDir(Setup& setup) {
  // The default is written in capitals and without a final backslash, because it is compared with
  // an answer that has been through both conversions; in another spelling it would never match a
  // typed path.
  AskText(setup, setup.cfg.VirusDir,
          {.text = {"You have the option of specifing the directorey where VIRUSED files",
                    "are moved to. The default will be the C:\\VIRUS directory. Kelvane",
                    "creates the directory when it first needs it.", "",
                    "                    Example: D:\\BBS\\VIRUS", "",
                    "Enter D for the Kelvane Default Directory..."},
           .limit = 128,
           .upper = Upper::kYes,
           .strip = Strip::kYes,
           .rule = Rule::kQuarantineDir,
           .default_dir = "C:\\VIRUS"});
}

void AskBadCrcDir(Setup& setup) {
  // Typing "c:\bad-crc\" gives "C:\BAD-CRC" and is accepted as the default without touching the
  // disk, just as a D is.
  AskText(setup, setup.cfg.BadCrcDir,
          {.text = {"You have the option of specifing the directorey where BAD-CRC files",
                    "are moved to. The default will be the C:\\BAD-CRC directory. Kelvane",
                    "creates the directory when it first needs it.", "",
                    "                    Example: D:\\BBS\\BAD-CRC", "",
                    "Enter D for the Kelvane Default Directory..."},
           .limit = 128,
           .upper = Upper::kYes,
           .strip = Strip::kYes,
           .rule = Rule::kQuarantineDir,
           .default_dir = "C:\\BAD-CRC"});
}

// Number questions.

void AskNewLevels(Setup& setup) {
  if (!setup.cfg.ChangeLevels) return;
  pc::Screen& screen = setup.screen;
  // Declared outside the loop because the confirmed texts are converted after it. They stay texts
  // until then, so the confirmation shows what was typed.
  std::string sl;
  std::string dsl;
  do {
    QuestionHeader(setup);
    WriteLines(setup, {"Now we need to know what SL and DSL to give users that upload",
                       "VIRUSED files to Kelvane... The default is 1 if you hit <ENTER>."});
    screen.Write("What SL (Security Level)? - ");
    sl = setup.input.ReadLine(255);
    screen.Write("What DSL (Download Security Level)? - ");
    dsl = setup.input.ReadLine(255);
    screen.Write("\r\n");
    // The defaults are filled in before the confirmation, so the SysOp sees the 1 that an empty
    // line stands for.
    if (sl.empty()) sl = "1";
    if (dsl.empty()) dsl = "1";
    screen.Write("\"SL = " + sl + " DSL = " + dsl + "\" is this correct [Y/n]?");
  } while (!YesNoAnswer(setup));
  // The levels are words: a negative number is a large one and is refused like it.
  const std::uint16_t new_sl = LevelValue(sl);
  const std::uint16_t new_dsl = LevelValue(dsl);
  // A level must fit 0 to 255 and anything above becomes 1: "50" stays 50, "300" becomes 1, and
  // "-1", which is 65535 as a word, becomes 1 as well.
  setup.cfg.NewSL = new_sl > 255 ? 1 : new_sl;
  setup.cfg.NewDSL = new_dsl > 255 ? 1 : new_dsl;
  // The exempt level belongs to the same feature and is asked each time the new levels are set.
  AskExemptLevel(setup);
}

void AskExemptLevel(Setup& setup) {
  if (!setup.cfg.ChangeLevels) return;
  pc::Screen& screen = setup.screen;
  std::string exempt;
  do {
    QuestionHeader(setup);
    WriteLines(setup,
               {"Now we need to set the SL for the Exempt Status of the SL/DSL change.",
                "Users whose SL is at or above this level are never lowered and are",
                "not put into the bulletin, so that you and your co-SysOps are safe",
                "from a false alarm. The default Exempt level", "is 255 if you just hit <ENTER>."});
    screen.Write("\r\n");
    screen.Write("What's the Exempt Security Level? - ");
    exempt = setup.input.ReadLine(255);
    screen.Write("\r\n");
    // Filled in before the confirmation as well; 255 is the highest level, so by default only
    // users at that level are exempt.
    if (exempt.empty()) exempt = "255";
    screen.Write("\"Exempt SL = " + exempt + "\" is this correct [Y/n]?");
  } while (!YesNoAnswer(setup));
  const auto value = static_cast<std::int16_t>(LevelValue(exempt));
  // Too high a number falls back to the highest level and not to 1 as the new levels do: "300"
  // gives 255, "100" stays 100. The typed 255 gives both branches the same 16-bit type.
  setup.cfg.ExemptSL = value > 255 ? std::int16_t{255} : value;
}

}  // namespace kelvane::setup
