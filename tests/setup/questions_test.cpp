/*
 * Runs the setup's questions with scripted keys on a temporary drive, then checks the
 * configuration they leave and the texts shown while they waited for a key. Most tests are tables:
 * a case gets a fresh QuestionSetup, prepares the configuration, hands its keys to Ask and
 * compares fields afterwards. Keys go into one queue, so a script must follow the order of the
 * prompts exactly: too few end the question with an exit code, and extra ones stay for the next
 * question on the same setup.
 */
#include "setup/questions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/process_end.h"
#include "tests/setup/setup_harness.h"

namespace kelvane::setup {
namespace {

using test::ReplaceField;
using test::SetupHarness;
using test::TypedKeys;
using Keys = std::vector<std::uint16_t>;
using Question = void (*)(setup::Setup&);

// Order is kept, since the result is played back as one script. Join({TypedKeys("\r"),
// ReplaceField("d"), y}) gives 1 + 258 + 1 = 260 keys: the Enter, then Home, 255 Del, "d" and
// Enter, then the Y.
Keys Join(std::initializer_list<Keys> parts) {
  Keys all;
  for (const Keys& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Every entry under the drive's root, for comparing the tree before and after.
std::set<std::string> Tree(const SetupHarness& h) {
  // A set, because directory iteration has no fixed order. It holds paths alone, so changed file
  // contents do not show up as a difference.
  std::set<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(h.drive.Root())) {
    entries.insert(entry.path().string());
  }
  return entries;
}

// A setup on a fresh drive with C:\BBS, its configuration the defaults with the names that
// STATUS.DAT would give; running out of keys ends the question instead of looping.
class QuestionSetup {
 public:
  QuestionSetup() {
    h.drive.MakeDir("BBS");
    h.end_when_keys_run_out = true;
    setup.emplace(h.Services());
    setup->StartDir = "C:\\KELVANE";
    // Replaces the whole configuration, so it has to come before the names set below.
    setup->cfg = DefaultScanConfig();
    setup->cfg.BbsPath = "C:\\BBS";
    setup->cfg.GfilesDir = "C:\\BBS\\GFILES\\";
    setup->cfg.AltfileDir = "C:\\BBS\\ALTFILE\\";
    setup->cfg.BoardName = "The Test Board";
  }

  // Asks `question` with `keys`; the exit code when it did not come back.
  std::optional<int> Ask(void (*question)(Setup&), const Keys& keys) {
    // Appends behind whatever an earlier question left unread.
    h.keys.Add(keys);
    try {
      question(*setup);
    } catch (const dos::ProcessEnd& end) {
      // Reached when the question asks for more keys than it was given: the harness then ends the
      // process with code 1. Callers compare with nullopt to prove that the question returned by
      // itself.
      return end.code;
    }
    return std::nullopt;
  }

  ScanConfig& cfg() { return setup->cfg; }

  // Declared before `setup`, so it is destroyed after it: the setup is built from the services of
  // this harness.
  SetupHarness h;
  std::optional<Setup> setup;
};

// One row of the directory table. `before` changes the configuration ahead of the question, and
// `field` picks the value that is compared with `stored`.
struct DirectoryCase {
  const char* name;
  void (*question)(Setup&);
  std::function<std::string(const ScanConfig&)> field;
  std::function<void(ScanConfig&)> before;
  Keys keys;
  std::string stored;
  std::string refused;  ///< the text the refusal named, empty when none was refused
};

// A refused answer is asked for again. For "existing directory", c:\bbs is upper-cased to C:\BBS
// and refused because the fixture made it; Enter leaves the notice, "d" picks the default and Y
// confirms it.
TEST(DirectoryQuestions, RuleDefaultsAndRefusals) {
  const auto work_dir = [](const ScanConfig& c) { return c.WorkDir.str(); };
  const auto virus_dir = [](const ScanConfig& c) { return c.VirusDir.str(); };
  const auto bad_crc_dir = [](const ScanConfig& c) { return c.BadCrcDir.str(); };
  const auto keep = [](ScanConfig&) {};
  const auto y = TypedKeys("Y");
  // A refusal waits for Enter; the next pass answers "d".
  const Keys then_default = Join({TypedKeys("\r"), ReplaceField("d"), y});
  // A typed directory must be new, but two existing ones pass: the value the field already had,
  // taken with Enter (C:\BBS), and the question's own default (C:\BAD-CRC). Trailing backslashes
  // are dropped, both of them in c:\bbs\scan\\. Esc is no way out: it becomes the one-character
  // answer that the refusal then quotes.
  const std::vector<DirectoryCase> cases = {
      {"new directory with a drive", AskScanWorkDir, work_dir, keep,
       Join({ReplaceField("c:\\bbs\\scan\\\\"), y}), "C:\\BBS\\SCAN", ""},
      {"existing directory", AskScanWorkDir, work_dir, keep,
       Join({ReplaceField("c:\\bbs"), then_default}), "KELVANE_DEFAULT_WORK_DIRECTORY", "C:\\BBS"},
      {"no drive", AskConvertWorkDir, [](const ScanConfig& c) { return c.ConvertWorkDir.str(); },
       keep, Join({ReplaceField("\\bbs\\new"), then_default}), "KELVANE_DEFAULT_WORK_DIRECTORY",
       "\\BBS\\NEW"},
      {"missing parent", AskScanWorkDir, work_dir, keep,
       Join({ReplaceField("c:\\nope\\work"), then_default}), "KELVANE_DEFAULT_WORK_DIRECTORY",
       "C:\\NOPE\\WORK"},
      {"empty answer", AskScanWorkDir, work_dir, keep, Join({ReplaceField(""), then_default}),
       "KELVANE_DEFAULT_WORK_DIRECTORY", ""},
      {"Esc", AskScanWorkDir, work_dir, keep, Join({{pc::kKeyEsc}, then_default}),
       "KELVANE_DEFAULT_WORK_DIRECTORY", "\x1b"},
      {"default text confirmed with Enter", AskScanWorkDir, work_dir, keep, TypedKeys("\rY"),
       "KELVANE_DEFAULT_WORK_DIRECTORY", ""},
      {"virus dir d", AskVirusDir, virus_dir, [](ScanConfig& c) { c.VirusDir = "C:\\OLD"; },
       Join({ReplaceField("d"), y}), "C:\\VIRUS", ""},
      {"virus dir two backslashes", AskVirusDir, virus_dir, keep,
       Join({ReplaceField("c:\\bbs\\virus\\\\"), y}), "C:\\BBS\\VIRUS", ""},
      {"existing virus dir", AskVirusDir, virus_dir, keep,
       Join({ReplaceField("c:\\bbs"), then_default}), "C:\\VIRUS", "C:\\BBS"},
      {"existing previous value kept", AskBadCrcDir, bad_crc_dir,
       [](ScanConfig& c) { c.BadCrcDir = "C:\\BBS"; }, TypedKeys("\rY"), "C:\\BBS", ""},
      {"existing default", AskBadCrcDir, bad_crc_dir,
       [](ScanConfig& c) { c.BadCrcDir = "C:\\OLD"; }, Join({ReplaceField("c:\\bad-crc"), y}),
       "C:\\BAD-CRC", ""},
  };
  for (const DirectoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    QuestionSetup q;
    // Made before the snapshot below, so that "existing default" finds its directory and the tree
    // comparison still holds.
    q.h.drive.MakeDir("BAD-CRC");
    c.before(q.cfg());
    const std::set<std::string> before = Tree(q.h);
    ASSERT_EQ(q.Ask(c.question, c.keys), std::nullopt) << q.h.ScreenText();
    EXPECT_EQ(c.field(q.cfg()), c.stored);
    // The test directories are gone again.
    EXPECT_EQ(Tree(q.h), before);
    const bool refused =
        q.h.ShownAtAWait("Invalid Directory specification! Please try a different one...");
    // The empty answer is refused too, but the text it names is empty, so `refused` cannot tell it
    // apart and the case is matched by name. The std::string makes this compare characters instead
    // of pointers.
    EXPECT_EQ(refused, c.name == std::string("empty answer") || !c.refused.empty());
    if (refused) {
      EXPECT_TRUE(q.h.ShownAtAWait("\"" + c.refused + "\" is not an acceptable directory!"));
    }
  }
}

// Acceptable means that the directory could be created, which is tried and undone. The three
// refusals are a path without a drive, a directory that exists, and C:\A\B, whose parent is
// missing and is not created along the way.
TEST(DirectoryAcceptable, CreatesAndRemovesOnlyTheOneDirectory) {
  QuestionSetup q;
  const std::set<std::string> before = Tree(q.h);
  EXPECT_TRUE(DirectoryAcceptable(*q.setup, "C:\\BBS\\NEW"));
  EXPECT_FALSE(DirectoryAcceptable(*q.setup, "\\BBS\\NEW"));
  EXPECT_FALSE(DirectoryAcceptable(*q.setup, "C:\\BBS"));
  EXPECT_FALSE(DirectoryAcceptable(*q.setup, "C:\\A\\B"));
  EXPECT_EQ(Tree(q.h), before);
}

struct TextCase {
  const char* name;
  void (*question)(Setup&);
  std::function<void(ScanConfig&)> before;
  Keys keys;
  std::function<std::string(const ScanConfig&)> field;
  std::string stored;
  std::string shown;  ///< a text on one of the screens
};

// Unusable answers are replaced before the confirmation, which therefore shows the value to be
// stored: RAR becomes ARJ, and an empty answer becomes the previous value. In the "no" case Bob is
// typed and declined, the field starts from Sam again, and Enter with Y stores Sam.
TEST(TextQuestions, AnswersRulesAndConfirmation) {
  const auto keep = [](ScanConfig&) {};
  const auto y = TypedKeys("Y");
  const auto sysop = [](const ScanConfig& c) { return c.SysOpName.str(); };
  const auto format = [](const ScanConfig& c) { return c.ConvertFormat.str(); };
  // These switches have to be on, because a follow-up question returns without asking when its
  // switch is off.
  const auto convert_on = [](ScanConfig& c) { c.ConvertUploads = true; };
  const auto gif_on = [](ScanConfig& c) { c.GifCompression = true; };
  const auto bulletin_on = [](ScanConfig& c) { c.VirusBulletin = true; };
  const auto zip_on = [](ScanConfig& c) { c.ZipComments = true; };
  // The program questions go on to ask for the switches, which is why their scripts end in one
  // more Enter and Y. A refused program name costs an extra Enter for the notice before the next
  // try.
  const std::vector<TextCase> cases = {
      {"Esc is an answer like any other", AskSysOpName, keep, Join({{pc::kKeyEsc}, y}), sysop,
       "\x1b", "\"\x1b\", is this correct [Y/n]?"},
      {"empty answer brings the previous value back", AskSysOpName,
       [](ScanConfig& c) { c.SysOpName = "Sam"; }, Join({ReplaceField(""), y}), sysop, "Sam",
       "\"Sam\", is this correct [Y/n]?"},
      {"no goes back to the value the question began with", AskSysOpName,
       [](ScanConfig& c) { c.SysOpName = "Sam"; }, Join({ReplaceField("Bob"), TypedKeys("n\rY")}),
       sysop, "Sam", "\"Bob\", is this correct [Y/n]?"},
      {"format zip", AskConvertFormat, convert_on, Join({ReplaceField("zip"), y}), format, "ZIP",
       ""},
      {"format RAR", AskConvertFormat, convert_on, Join({ReplaceField("RAR"), y}), format, "ARJ",
       "\"ARJ\", is this correct [Y/n]?"},
      {"format empty", AskConvertFormat,
       [](ScanConfig& c) {
         c.ConvertUploads = true;
         c.ConvertFormat = "LZH";
       },
       Join({ReplaceField(""), y}), format, "LZH", ""},
      {"program without a dot", AskGifUtility, gif_on,
       Join({ReplaceField("c:\\gif"), TypedKeys("\r"), ReplaceField("c:\\gif.exe"), y,
             TypedKeys("\rY")}),
       [](const ScanConfig& c) { return c.GifUtility.str(); }, "C:\\GIF.EXE",
       "Please specify a FULL path and FILENAME.EXE"},
      {"Esc to a program question", AskGifUtility, gif_on,
       Join({{pc::kKeyEsc}, TypedKeys("\r\rY\rY")}),
       [](const ScanConfig& c) { return c.GifUtility.str(); }, "C:\\UTILS\\ARCHIVES\\GIFLITE.EXE ",
       "Please specify a FULL path and FILENAME.EXE"},
      // The scanner starts a utility by a full path only: one it would refuse at every
      // upload is refused here, saying what is wanted.
      {"program without a drive", AskGifUtility, gif_on,
       Join({ReplaceField("\\utils\\gif.exe"), TypedKeys("\r"), ReplaceField("c:\\utils\\gif.exe"),
             y, TypedKeys("\rY")}),
       [](const ScanConfig& c) { return c.GifUtility.str(); }, "C:\\UTILS\\GIF.EXE",
       "\"\\UTILS\\GIF.EXE\" does not begin with a drive letter, a colon and a backslash."},
      {"bare program name", AskZipProgram, zip_on,
       Join({ReplaceField("zn.exe"), TypedKeys("\r"), ReplaceField("d:\\zn.exe"), y,
             TypedKeys("\rY")}),
       [](const ScanConfig& c) { return c.ZipCommentProgram.str(); }, "D:\\ZN.EXE",
       "\"ZN.EXE\" does not begin with a drive letter, a colon and a backslash."},
      {"drive without a backslash", AskZipProgram, zip_on,
       Join({ReplaceField("d:zn.exe"), TypedKeys("\r"), ReplaceField("d:\\zn.exe"), y,
             TypedKeys("\rY")}),
       [](const ScanConfig& c) { return c.ZipCommentProgram.str(); }, "D:\\ZN.EXE",
       "\"D:ZN.EXE\" does not begin with a drive letter, a colon and a backslash."},
      {"an old relative value is not kept by Enter", AskZipProgram,
       [](ScanConfig& c) {
         c.ZipComments = true;
         // The first Enter takes this offered value, which is refused like a typed one, and the
         // second leaves the notice.
         c.ZipCommentProgram = "\\UTILS\\ZN.EXE";
       },
       Join({TypedKeys("\r\r"), ReplaceField("c:\\utils\\zn.exe"), y, TypedKeys("\rY")}),
       [](const ScanConfig& c) { return c.ZipCommentProgram.str(); }, "C:\\UTILS\\ZN.EXE",
       "\"\\UTILS\\ZN.EXE\" does not begin with a drive letter, a colon and a backslash."},
      {"switches keep their case", AskGifUtility, gif_on, TypedKeys("\rY\rY"),
       [](const ScanConfig& c) { return c.GifSwitches.str(); }, "/o /t -9 -b", ""},
      {"bulletin without a dot", AskBulletinFile, bulletin_on,
       Join({ReplaceField("c:\\viri"), TypedKeys("\r"), ReplaceField("c:\\v.bul"), y}),
       [](const ScanConfig& c) { return c.BulletinFile.str(); }, "C:\\V.BUL",
       "Please specify the FULL - Drive Letter\\Path\\Filename of your Comment File."},
      {"log file upper case", AskLogFile, keep, Join({ReplaceField("c:\\x\\a.log"), y}),
       [](const ScanConfig& c) { return c.LogFile.str(); }, "C:\\X\\A.LOG", ""},
      {"a field wider than the editor is cut", AskSysOpName, keep,
       Join({ReplaceField(std::string(40, 'a')), y}), sysop, std::string(36, 'a'), ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    QuestionSetup q;
    c.before(q.cfg());
    ASSERT_EQ(q.Ask(c.question, c.keys), std::nullopt) << q.h.ScreenText();
    EXPECT_EQ(c.field(q.cfg()), c.stored);
    // An empty text would be found in any row, so checking it would prove nothing.
    if (!c.shown.empty()) {
      EXPECT_TRUE(q.h.ShownAtAWait(c.shown)) << c.shown;
    }
  }
}

TEST(TextQuestions, FollowUpsOnlyWhenTheirSwitchIsOn) {
  QuestionSetup q;
  q.cfg().GifUtility = "C:\\OLD.EXE";
  q.cfg().ChangeLevels = false;
  // Switched off: no more questions, the program name stays.
  ASSERT_EQ(q.Ask(AskGifCompress, TypedKeys("n")), std::nullopt);
  EXPECT_FALSE(q.cfg().GifCompression);
  EXPECT_EQ(q.cfg().GifUtility, "C:\\OLD.EXE");
  EXPECT_EQ(q.h.keys.Waits().size(), 1u);
  // Called directly with no keys queued: a follow-up that asked for one would add a wait and end
  // the process, so the count of one wait below shows that they stayed silent.
  for (void (*follow_up)(setup::Setup&) :
       {AskConvertFormat, AskGifUtility, AskGifSwitches, AskZipProgram, AskZipSwitches,
        AskArjCommentFile, AskBulletinFile, AskNewLevels, AskExemptLevel}) {
    follow_up(*q.setup);
  }
  EXPECT_EQ(q.h.keys.Waits().size(), 1u);
}

// The typed texts and the numbers they must become.
struct LevelCase {
  std::string sl, dsl, exempt;
  std::uint16_t new_sl, new_dsl;
  std::int16_t exempt_sl;
};

TEST(NumberQuestions, LevelRules) {
  // Text that is not a number gives 0, and so does a trailing blank, while a leading blank or plus
  // sign is accepted. Above 255 the default is taken: 1 for SL and DSL, 255 for the exempt level.
  // For SL, -5 is the word 65531 and so becomes 1, but the signed exempt level keeps -5. 65541 is
  // 65536 + 5 and counts as 5; 65791 likewise becomes 255.
  const std::vector<LevelCase> cases = {
      {"", "", "", 1, 1, 255},
      {"300", "abc", "300", 1, 0, 255},
      {"abc", "20", "abc", 0, 20, 0},
      {" 12", "+7", "-5", 12, 7, -5},
      // Words: a negative level is a large number and is refused like one.
      {"-5", "256", "255", 1, 1, 255},
      // Only the low 16 bits count, and only the upper bound is tested.
      {"65541", "12 ", "65791", 5, 0, 255},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.sl + "/" + c.dsl + "/" + c.exempt);
    QuestionSetup q;
    q.cfg().ChangeLevels = false;
    // Saying y leads straight into the level questions: SL and DSL share one confirmation, then
    // the exempt level has its own.
    ASSERT_EQ(
        q.Ask(AskSlDslChange, TypedKeys("y" + c.sl + "\r" + c.dsl + "\rY" + c.exempt + "\rY")),
        std::nullopt)
        << q.h.ScreenText();
    EXPECT_EQ(q.cfg().NewSL, c.new_sl);
    EXPECT_EQ(q.cfg().NewDSL, c.new_dsl);
    EXPECT_EQ(q.cfg().ExemptSL, c.exempt_sl);
    // The confirmation shows the answer as typed, not the number stored: 300 is displayed although
    // 1 is kept. An empty answer is shown as its default.
    const std::string sl = c.sl.empty() ? "1" : c.sl;
    const std::string dsl = c.dsl.empty() ? "1" : c.dsl;
    const std::string exempt = c.exempt.empty() ? "255" : c.exempt;
    EXPECT_TRUE(q.h.ShownAtAWait("\"SL = " + sl + " DSL = " + dsl + "\" is this correct [Y/n]?"));
    EXPECT_TRUE(q.h.ShownAtAWait("\"Exempt SL = " + exempt + "\" is this correct [Y/n]?"));
  }
}

TEST(NumberQuestions, NoAsksAgainAndOnlyTheConfirmedAnswerCounts) {
  QuestionSetup q;
  q.cfg().ChangeLevels = true;
  // 9 and 9 are declined with n, then 3 and 4 confirmed with Y. For the exempt level, Enter takes
  // 255, n declines it, and the last two Enters take it again and confirm.
  ASSERT_EQ(q.Ask(AskNewLevels, TypedKeys("9\r9\rn3\r4\rY\rn\r\r")), std::nullopt);
  EXPECT_EQ(q.cfg().NewSL, 3);
  EXPECT_EQ(q.cfg().NewDSL, 4);
  EXPECT_EQ(q.cfg().ExemptSL, 255);
}

TEST(AskUserMsg, UserNumbers) {
  // The number goes into a file name: digits only, the blanks around them dropped; anything
  // else is refused with a notice, and the next answer (here 5) is asked for.
  struct Case {
    std::string typed;
    std::string file;
    bool refused;
  } cases[] = {
      {"12", "USER12.MSG", false}, {" 12 ", "USER12.MSG", false}, {"", "USER1.MSG", false},
      {"   ", "USER1.MSG", false}, {"007", "USER007.MSG", false}, {"x", "USER5.MSG", true},
      {"1 2", "USER5.MSG", true},  {"+12", "USER5.MSG", true},    {"-3", "USER5.MSG", true},
      {"12x", "USER5.MSG", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.typed + "]");
    QuestionSetup q;
    // Differs from the expected names, so a field left untouched would fail the test.
    q.cfg().UserMsgFile = "USER9.MSG";
    // The first Enter says yes to the log. A refused number needs Enter to leave the notice, then
    // 5 and Enter.
    const Keys keys =
        TypedKeys("\r" + c.typed + "\r" + (c.refused ? std::string("\r5\r") : std::string()));
    ASSERT_EQ(q.Ask(AskUserMsg, keys), std::nullopt) << q.h.ScreenText();
    EXPECT_TRUE(q.cfg().UserMsgLog);
    EXPECT_EQ(q.cfg().UserMsgFile, c.file);
    EXPECT_EQ(q.h.ShownAtAWait("\"" + c.typed + "\" is not a user number."), c.refused);
    EXPECT_EQ(q.h.ShownAtAWait("Please enter the User # in digits only, for example 12."),
              c.refused);
  }
  QuestionSetup q;
  q.cfg().UserMsgLog = true;
  q.cfg().UserMsgFile = "USER9.MSG";
  // Declining turns the log off but leaves the file name alone.
  ASSERT_EQ(q.Ask(AskUserMsg, TypedKeys("n")), std::nullopt);
  EXPECT_FALSE(q.cfg().UserMsgLog);
  EXPECT_EQ(q.cfg().UserMsgFile, "USER9.MSG");
  EXPECT_TRUE(q.h.ShownAtAWait("Kelvane will write an optional C:\\BBS\\GFILES\\USER#.MSG file."));
}

TEST(AskTrashcanFil, YesReplacesThePathAndEditsTheText) {
  struct Case {
    const char* name;
    Keys keys;
    bool on;
    std::string file, text;
  };
  // The text is taken without a confirmation, so these scripts end with the field itself.
  const std::vector<Case> cases = {
      {"new text", Join({TypedKeys("y"), ReplaceField("Got it")}), true,
       "C:\\BBS\\ALTFILE\\TRASHCAN.FIL", "Got it"},
      {"empty answer keeps the text", Join({TypedKeys("y"), ReplaceField("")}), true,
       "C:\\BBS\\ALTFILE\\TRASHCAN.FIL", "old text"},
      {"Esc is taken as the text", Join({TypedKeys("y"), {pc::kKeyEsc}}), true,
       "C:\\BBS\\ALTFILE\\TRASHCAN.FIL", "\x1b"},
      {"no changes only the switch", TypedKeys("n"), false, "C:\\OLD\\TRASHCAN.FIL", "old text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuestionSetup q;
    // Starts opposite to the expected value, so the question has to write it.
    q.cfg().AddToTrashcan = !c.on;
    q.cfg().TrashcanFile = "C:\\OLD\\TRASHCAN.FIL";
    q.cfg().TrashcanText = "old text";
    ASSERT_EQ(q.Ask(AskTrashcanFil, c.keys), std::nullopt);
    EXPECT_EQ(q.cfg().AddToTrashcan, c.on);
    EXPECT_EQ(q.cfg().TrashcanFile, c.file);
    EXPECT_EQ(q.cfg().TrashcanText, c.text);
  }
}

TEST(SwitchQuestions, AnswersAndTheirValues) {
  struct Case {
    std::uint16_t key;
    bool yes;
  };
  // Enter and Y in either case are yes; N, Esc, other letters and extended keys are no.
  const std::vector<Case> cases = {{pc::kKeyEnter, true}, {'Y', true},          {'y', true},
                                   {'N', false},          {pc::kKeyEsc, false}, {'x', false},
                                   {pc::kKeyUp, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    QuestionSetup q;
    ASSERT_EQ(q.Ask(AskColourCodes, {c.key}), std::nullopt);
    // Both settings hold characters, not flags: Y or N here, code 7 or 32 for the beep.
    EXPECT_EQ(q.cfg().ColourCodes, c.yes ? 'Y' : 'N');
    ASSERT_EQ(q.Ask(AskBeeps, {c.key}), std::nullopt);
    EXPECT_EQ(q.cfg().BeepChar, c.yes ? 7 : 32);
  }
}

TEST(SwitchQuestions, AnExtendedKeyLeavesItsScanCodeForTheNextRead) {
  QuestionSetup q;
  ASSERT_EQ(q.Ask(AskCrcCheck, {pc::FunctionKey(1)}), std::nullopt);
  EXPECT_FALSE(q.cfg().CrcCheck);
  // The script is empty by now, so this value can only be the second half of F1, whose first half
  // the question took as no.
  EXPECT_EQ(q.setup->input.ReadKey(), 0x3B);
}

TEST(SwitchQuestions, ExplanationsNameTheBoardAndItsDirectories) {
  QuestionSetup q;
  ASSERT_EQ(q.Ask(AskNoScan, TypedKeys("n")), std::nullopt);
  ASSERT_EQ(q.h.keys.Waits().size(), 1u);
  // Refers into the list of waits, which may move when it grows, so it must not be used after the
  // next Ask.
  const pc::ScreenImage& screen = q.h.keys.Waits()[0].image;
  // Header rows 1-3, an empty row, six lines of explanation, an empty row, the four entries of
  // a new list, an empty row and the prompt.
  EXPECT_EQ(test::ImageRow(screen, 11), "");
  EXPECT_EQ(test::ImageRow(screen, 12), "C:\\");
  EXPECT_EQ(test::ImageRow(screen, 13), "C:\\BBS\\");
  EXPECT_EQ(test::ImageRow(screen, 14), "C:\\BBS\\GFILES\\");
  EXPECT_EQ(test::ImageRow(screen, 15), "C:\\BBS\\ALTFILE\\");
  EXPECT_EQ(test::ImageRow(screen, 17), "Do you want to utilize the NOSCAN feature [Y/n]?");
  // Showing the entries of a new list does not create the file.
  EXPECT_FALSE(q.h.drive.Exists("KELVANE/NOSCAN.LST"));
  ASSERT_EQ(q.Ask(AskBulletin, TypedKeys("n")), std::nullopt);
  EXPECT_TRUE(q.h.ShownAtAWait("Virused Files to The Test Board. The only exception will be"));
  ASSERT_EQ(q.Ask(AskTrashcanFil, TypedKeys("n")), std::nullopt);
  EXPECT_TRUE(
      q.h.ShownAtAWait("to your C:\\BBS\\ALTFILE\\TRASHCAN.FIL. This will prevent another"));
}

}  // namespace
}  // namespace kelvane::setup
