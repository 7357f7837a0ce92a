/*
 * Checks how the setup opens, loads and saves its configuration record and how a whole run ends,
 * with a harness supplying the drive, keys, screen and clock. OpenConfigFile opens or creates the
 * record and has to come before LoadConfig, which lets the names in STATUS.DAT replace the stored
 * ones; SaveConfig then writes the result back. When STATUS.DAT is missing or cut short, a prompt
 * asks for its directory, and the answer decides whether the run goes on. Expected files are built
 * from literal offsets, so a mistake shared by the encoder and the decoder still shows.
 */
#include "setup/config_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/scan_config.h"
#include "platform/dos/process_end.h"
#include "setup/setup_run.h"
#include "tests/setup/setup_harness.h"
#include "tests/support/records_fixture.h"

namespace kelvane::setup {
namespace {

using test::RecordBytes;
using test::SetupHarness;
using test::TypedKeys;

// What a new KELVN690.DAT holds, written from the layout's offsets.
RecordBytes DefaultRecord(std::string_view gfiles_dir = "") {
  RecordBytes r(kScanConfigSize);
  r.Text(0, "Kelvane Version 6.90")
      .Text(26, "Arlo Pennick")
      .Text(63, "The Lumbrix")
      .Text(224, gfiles_dir)
      .Text(306, std::string(gfiles_dir) + "SYSOP.LOG")
      .Byte(435, 1)
      .Byte(436, 1)
      .Word(437, 5)
      .Text(440, "ARJ")
      .Text(445, "c:\\utils\\archives\\giflite.exe ")
      .Text(574, "/o /t -9 -b")
      .Text(610, "c:\\utils\\archives\\zn.exe ")
      .Text(739, "/O ")
      .Text(775, "c:\\utils\\archives\\bbs_ad.txt")
      .Text(904, "c:\\bbs\\kelvane\\viriuser.bul ")
      .Byte(1033, 1)
      .Text(1034, "c:\\bbs\\gfiles\\trashcan.fil")
      .Text(1163, "~^3Sorry but file already exists here^9!")
      .Text(1294, "USER1.MSG")
      .Byte(1554, 7)
      .Byte(1555, 'Y')
      .Byte(1556, 1)
      .Word(1557, 255)
      .Word(1559, 1)
      .Word(1561, 1)
      .Text(1563, "Kelvane_Default_Work_Directory")
      .Text(1692, "Kelvane_Default_Work_Directory")
      .Byte(1821, 1)
      .Text(1824, "C:\\VIRUS")
      .Text(1904, "C:\\BAD-CRC");
  return r;
}

std::string Bytes(const RecordBytes& r) {
  return std::string(r.bytes().begin(), r.bytes().end());
}

// The 6253 bytes are the whole record; the tests cut this string to get files that count as
// unreadable. Only the two directories and the board and SysOp names are filled in, which are the
// values LoadConfig is expected to take over.
std::string StatusDat() {
  RecordBytes s(6253);
  s.Text(0, "C:\\BBS\\ALTFILE\\")
      .Text(814, "C:\\BBS\\GFILES\\")
      .Text(858, "The Test Board")
      .Text(909, "Sam SysOp");
  return Bytes(s);
}

constexpr const char* kConfigHost = "KELVANE/KELVN690.DAT";

// Runs one start-up step; the exit code when it ended the program.
template <typename Step>
std::optional<int> EndCode(Step&& step) {
  // The program's end arrives as a thrown ProcessEnd, so a test can go on after it. An empty
  // result means the step returned normally, which is different from ending with exit code 0.
  try {
    step();
  } catch (const dos::ProcessEnd& end) {
    return end.code;
  }
  return std::nullopt;
}

TEST(OpenConfigFile, NewFileHoldsTheDefaultsByteForByte) {
  SetupHarness h;
  setup::Setup setup(h.Services());
  setup.StartDir = "C:\\KELVANE";
  OpenConfigFile(setup);
  EXPECT_TRUE(setup.NewConfigFile);
  EXPECT_TRUE(setup.config_file.IsOpen());
  EXPECT_EQ(h.Row(1), "Kelvn690.Dat file not found...");
  EXPECT_EQ(h.drive.ReadFile(kConfigHost), Bytes(DefaultRecord()));
}

// A root directory already ends in a backslash, while C:\KELVANE needs one before the file name.
// Joining both the same way would give C:\\KELVN690.DAT.
TEST(OpenConfigFile, FileInADriveRootGetsNoDoubledBackslash) {
  SetupHarness h;
  setup::Setup setup(h.Services());
  setup.StartDir = "C:\\";
  OpenConfigFile(setup);
  EXPECT_EQ(h.drive.ReadFile("KELVN690.DAT"), Bytes(DefaultRecord()));
}

TEST(OpenConfigFile, ExistingFileOpensAndIsNotNew) {
  SetupHarness h;
  h.drive.WriteFile(kConfigHost, Bytes(DefaultRecord("C:\\G\\")));
  setup::Setup setup(h.Services());
  setup.StartDir = "C:\\KELVANE";
  OpenConfigFile(setup);
  EXPECT_FALSE(setup.NewConfigFile);
  EXPECT_EQ(h.Row(1), "");
  EXPECT_EQ(h.drive.ReadFile(kConfigHost), Bytes(DefaultRecord("C:\\G\\")));
}

TEST(OpenConfigFile, ShorterThanOneRecordEndsWith101AndIsRemoved) {
  // The sizes are the edges of "too short": an empty file, a single byte, and one byte less than a
  // record. The file is removed, so the next start finds none and creates the defaults.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kScanConfigSize - 1}) {
    SCOPED_TRACE(size);
    SetupHarness h;
    h.drive.WriteFile(kConfigHost, std::string(size, 'x'));
    setup::Setup setup(h.Services());
    setup.StartDir = "C:\\KELVANE";
    EXPECT_EQ(EndCode([&] { OpenConfigFile(setup); }), 101);
    EXPECT_FALSE(h.drive.Exists(kConfigHost));
    EXPECT_EQ(h.Row(1), "An empty DATA file was encountered. Please try again!");
  }
}

TEST(OpenConfigFile, FileThatCannotBeOpenedForWritingIsReportedAndLeftAlone) {
  // A read-only KELVN690.DAT, and a directory of that name.
  {
    SetupHarness h;
    const std::string saved = Bytes(DefaultRecord("C:\\G\\"));
    h.drive.WriteFile(kConfigHost, saved);
    // The file exists but refuses writing, which must not be taken for a missing file: creating
    // the defaults then would destroy the saved settings. That is why the test also checks that
    // the "file not found" notice stays away.
    ASSERT_EQ(::chmod(h.drive.HostPath(kConfigHost).c_str(), 0444), 0);
    setup::Setup setup(h.Services());
    setup.StartDir = "C:\\KELVANE";
    EXPECT_EQ(EndCode([&] { OpenConfigFile(setup); }), 5);
    EXPECT_FALSE(setup.NewConfigFile);
    EXPECT_NE(h.ScreenText().find("C:\\KELVANE\\Kelvn690.Dat - DOS error 5"), std::string::npos)
        << h.ScreenText();
    EXPECT_EQ(h.ScreenText().find("file not found"), std::string::npos) << h.ScreenText();
    EXPECT_EQ(h.drive.ReadFile(kConfigHost), saved);
  }
  {
    SetupHarness h;
    // A directory under the file's name gives the same error 5. The file inside it shows that the
    // failure path does not clear the name away as it does for a short record.
    h.drive.MakeDir(kConfigHost);
    h.drive.WriteFile(std::string(kConfigHost) + "/KEEP", "kept");
    setup::Setup setup(h.Services());
    setup.StartDir = "C:\\KELVANE";
    EXPECT_EQ(EndCode([&] { OpenConfigFile(setup); }), 5);
    EXPECT_NE(h.ScreenText().find("DOS error 5"), std::string::npos) << h.ScreenText();
    EXPECT_EQ(h.drive.ReadFile(std::string(kConfigHost) + "/KEEP"), "kept");
  }
}

TEST(LoadConfig, StatusDatNamesWinAndTheSaveWritesThem) {
  SetupHarness h;
  h.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
  // The old directory also becomes the front of the log file name, so the test can tell the two
  // fields apart: GfilesDir is replaced from STATUS.DAT, and LogFile keeps the old path.
  RecordBytes record = DefaultRecord("C:\\OLD\\GFILES\\");
  record.Text(0, "Kelvane Version 6.00")
      .Text(26, "Old Name")
      .Text(63, "Old Board")
      .Text(143, "C:\\BBS")
      .Text(265, "C:\\OLD\\ALT\\");
  h.drive.WriteFile(kConfigHost, Bytes(record));
  setup::Setup setup(h.Services());
  setup.StartDir = "C:\\KELVANE";
  OpenConfigFile(setup);
  LoadConfig(setup);
  EXPECT_EQ(setup.cfg.VersionText, "Kelvane Version 6.90");
  EXPECT_EQ(setup.cfg.SysOpName, "Sam SysOp");
  EXPECT_EQ(setup.cfg.BoardName, "The Test Board");
  EXPECT_EQ(setup.cfg.GfilesDir, "C:\\BBS\\GFILES\\");
  EXPECT_EQ(setup.cfg.AltfileDir, "C:\\BBS\\ALTFILE\\");
  // The log file is the SysOp's setting, not STATUS.DAT's.
  EXPECT_EQ(setup.cfg.LogFile, "C:\\OLD\\GFILES\\SYSOP.LOG");
  SaveConfig(setup);
  // The bytes are decoded within the same expression that reads them. A string returned by value
  // lives only until that expression ends, so a span kept in a variable could point at freed
  // memory.
  const ScanConfig saved = DecodeScanConfig(
      std::span(reinterpret_cast<const std::uint8_t*>(h.drive.ReadFile(kConfigHost).data()),
                kScanConfigSize));
  EXPECT_EQ(saved, setup.cfg);
  EXPECT_EQ(saved.SysOpName, "Sam SysOp");
}

TEST(SaveConfig, ReservedFieldsAreClearedAndEveryOtherByteStays) {
  SetupHarness h;
  h.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
  // Every name already as STATUS.DAT has it, so only the save rules change bytes; the bytes
  // behind the texts are garbage that must survive.
  RecordBytes record(kScanConfigSize, 0xAA);
  const std::string defaults = Bytes(DefaultRecord());
  // Each field gets only its first byte from the defaults, so a text has a valid length and 0xAA
  // behind it. Fields of one or two bytes have no unused tail and are copied whole; for a word the
  // last byte is its high byte, and for a single byte it is the first one again.
  for (const ScanConfigField& field : kScanConfigFields) {
    const std::uint8_t first = static_cast<std::uint8_t>(defaults[field.offset]);
    record.Byte(field.offset, first);
    if (field.width <= 2)
      record.Byte(field.offset + field.width - 1,
                  static_cast<std::uint8_t>(defaults[field.offset + field.width - 1]));
  }
  record.Text(0, "Old")
      .Text(26, "Sam SysOp")
      .Text(63, "The Test Board")
      .Text(112, "kept reserved")
      .Text(143, "C:\\BBS")
      .Text(224, "C:\\BBS\\GFILES\\")
      .Text(265, "C:\\BBS\\ALTFILE\\")
      .Word(437, 9)
      .Text(1209, "junk")
      .Word(1290, 0x1234)
      .Word(1550, 0xBEEF)
      .Word(1552, 1);
  h.drive.WriteFile(kConfigHost, Bytes(record));
  setup::Setup setup(h.Services());
  setup.StartDir = "C:\\KELVANE";
  OpenConfigFile(setup);
  LoadConfig(setup);
  SaveConfig(setup);
  // Only the first byte of the text at 1209 is cleared, so the letters of "junk" stay behind it.
  // The words at 1290, 1550 and 1552 become 0, while the text at 112 and the 9 at 437 are kept.
  record.Text(0, "Kelvane Version 6.90").Byte(1209, 0).Word(1290, 0).Word(1550, 0).Word(1552, 0);
  EXPECT_EQ(h.drive.ReadFile(kConfigHost), Bytes(record));
}

TEST(StartUpReaders, EveryTruncationAndRandomBytesGetAnAnswer) {
  SetupHarness h;
  h.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
  RecordBytes record = DefaultRecord("C:\\G\\");
  record.Text(143, "C:\\BBS");
  const std::string full = Bytes(record);
  // KELVN690.DAT: short files are removed with 101, a whole record loads.
  for (std::size_t size = 0; size <= full.size(); ++size) {
    h.drive.WriteFile(kConfigHost, full.substr(0, size));
    setup::Setup setup(h.Services());
    setup.StartDir = "C:\\KELVANE";
    const std::optional<int> end = EndCode([&] {
      OpenConfigFile(setup);
      LoadConfig(setup);
    });
    if (size < full.size()) {
      EXPECT_EQ(end, 101) << size;
      EXPECT_FALSE(h.drive.Exists(kConfigHost)) << size;
    } else {
      EXPECT_EQ(end, std::nullopt);
      EXPECT_EQ(setup.cfg.SysOpName, "Sam SysOp");
    }
  }
  for (std::uint32_t seed = 1; seed <= 32; ++seed) {
    // Size is all that OpenConfigFile can reject here: it is called outside EndCode, so an end at
    // this point would fail the test.
    const std::vector<std::uint8_t> random = test::RandomBytes(kScanConfigSize, seed);
    h.drive.WriteFile(kConfigHost, std::string(random.begin(), random.end()));
    setup::Setup setup(h.Services());
    setup.StartDir = "C:\\KELVANE";
    OpenConfigFile(setup);
    // Whatever BbsPath the bytes hold, STATUS.DAT is not there: Enter at the prompt ends.
    h.keys.Add(pc::kKeyEnter);
    const std::optional<int> end = EndCode([&] { LoadConfig(setup); });
    EXPECT_EQ(end.value_or(0), 0) << seed;
  }
  // STATUS.DAT: a record cut short counts as no STATUS.DAT, so the prompt comes.
  const std::string status = StatusDat();
  // Every length is tried up to 1000, then every 97th to save time. The last one is 1000 + 54 * 97
  // = 6238, just short of the full 6253. If the step or the record size changes, the loop must
  // still miss the full length, since that one loads without a prompt.
  for (std::size_t size = 0; size <= status.size(); size += (size < 1000 ? 1 : 97)) {
    h.drive.WriteFile("BBS/STATUS.DAT", status.substr(0, size));
    setup::Setup setup(h.Services());
    setup.cfg.BbsPath = "C:\\BBS";
    h.keys.Add(pc::kKeyEnter);
    EXPECT_EQ(EndCode([&] { ReadStatusDat(setup); }), 0) << size;
    EXPECT_EQ(setup.cfg.SysOpName, "") << size;
  }
  // No key is queued this time: the complete record has to load without asking.
  h.drive.WriteFile("BBS/STATUS.DAT", status);
  setup::Setup setup(h.Services());
  setup.cfg.BbsPath = "C:\\BBS";
  ReadStatusDat(setup);
  EXPECT_EQ(setup.cfg.SysOpName, "Sam SysOp");
}

// The STATUS.DAT prompt of a start on an existing file whose BBS path has none.
struct PromptCase {
  const char* name;
  std::string typed;
  std::vector<std::string> reasons;  ///< the top row at each prompt
  std::string bbs_path;
};

// Answers are turned into capitals and lose their trailing backslashes before they are used as a
// directory, but DOS and QUIT count as commands only when typed in capitals. So "dos" comes back
// as a directory named DOS that has no STATUS.DAT. None of these runs reaches a save, so the
// record must stay the same byte for byte.
TEST(AskStatusDatPath, AnswersThatEndTheSetupLeaveTheFileAsItWas) {
  const std::string nowhere =
      " STATUS.DAT was not found in C:\\NOWHERE; enter the directory that holds it.";
  const std::vector<PromptCase> cases = {
      {"Enter alone", "\r", {nowhere}, ""},
      {"QUIT", "QUIT\r", {nowhere}, "QUIT"},
      {"lower-case dos is a directory",
       "dos\rQUIT\r",
       {nowhere, " STATUS.DAT was not found in DOS; enter the directory that holds it."},
       "QUIT"},
      {"lower-case quit is a directory",
       "quit\r\r",
       {nowhere, " STATUS.DAT was not found in QUIT; enter the directory that holds it."},
       ""},
      {"a directory without STATUS.DAT asks again",
       "C:\\NONE\\\\\r\r",
       {nowhere, " STATUS.DAT was not found in C:\\NONE; enter the directory that holds it."},
       ""},
      {"a STATUS.DAT cut short is named with its error",
       "C:\\SHORT\r\r",
       {nowhere,
        " STATUS.DAT in C:\\SHORT could not be read (DOS error 100); enter the directory that "
        "holds it."},
       ""},
  };
  for (const PromptCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetupHarness h;
    RecordBytes record = DefaultRecord("C:\\G\\");
    record.Text(143, "C:\\NOWHERE");
    h.drive.WriteFile(kConfigHost, Bytes(record));
    // The file is there but holds 6000 of its 6253 bytes, so the prompt reports a read error 100
    // instead of "not found".
    h.drive.WriteFile("SHORT/STATUS.DAT", StatusDat().substr(0, 6000));
    h.keys.Add(TypedKeys(c.typed));
    EXPECT_EQ(RunSetup(h.Services()), 0);
    std::vector<std::string> reasons;
    // Typing changes row 3, so of the five waits for QUIT and Enter only the first matches the
    // bare question. Row 1 is padded to 80 columns before row 2 is added, because a blank at the
    // end of the row would otherwise be lost between two words.
    for (const auto& wait : h.keys.Waits()) {
      // One wait per key; find the prompts by their empty answer field.
      if (test::ImageRow(wait.image, 3) ==
          " Please enter the \"Full Path\" to you BBS directory? :") {
        // A reason longer than a row goes on in the next.
        reasons.push_back(test::ImageRow(wait.image, 1) +
                          (test::ImageRow(wait.image, 2).empty()
                               ? ""
                               : std::string(80 - test::ImageRow(wait.image, 1).size(), ' ') +
                                     test::ImageRow(wait.image, 2)));
      }
    }
    EXPECT_EQ(reasons, c.reasons);
    EXPECT_EQ(h.lender.lent, 0);
    EXPECT_EQ(h.Row(5), "  <ENTER>=Abort, DOS=Shell - Example: C:\\BBS");
    EXPECT_EQ(h.drive.ReadFile(kConfigHost), Bytes(record));
  }
}

TEST(AskStatusDatPath, DosInCapitalsOpensTheShellAndAsksAgain) {
  // The shell takes the second Enter as "open the interpreter". The path then answers the repeated
  // question, the next Enter leaves the title, and Esc leaves the main menu, which saves.
  SetupHarness h;
  h.drive.WriteFile("BIN/SHELL", "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(::chmod(h.drive.HostPath("BIN/SHELL").c_str(), 0755), 0);
  h.env.Set("COMSPEC", "C:\\BIN\\SHELL");
  h.drive.WriteFile(kConfigHost, Bytes(DefaultRecord("C:\\G\\")));
  h.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
  h.keys.Add(TypedKeys("DOS\r\rc:\\bbs\\\r\r\x1b"));
  EXPECT_EQ(RunSetup(h.Services()), 0);
  EXPECT_EQ(h.lender.lent, 1);
  EXPECT_EQ(h.lender.taken, 1);
  // The question after the shell comes without a reason: DOS was no directory the SysOp gave.
  int prompts = 0;
  for (const auto& wait : h.keys.Waits()) {
    if (test::ImageRow(wait.image, 3) !=
        " Please enter the \"Full Path\" to you BBS directory? :") {
      continue;
    }
    ++prompts;
    // The first: the drive's root of a configuration without a BBS path, no directory either.
    EXPECT_EQ(test::ImageRow(wait.image, 1), "") << prompts;
  }
  // One question comes before the shell and one after it; the path typed then is accepted, so
  // there is no third.
  EXPECT_EQ(prompts, 2);
  const ScanConfig saved = DecodeScanConfig(
      std::span(reinterpret_cast<const std::uint8_t*>(h.drive.ReadFile(kConfigHost).data()),
                kScanConfigSize));
  EXPECT_EQ(saved.BbsPath, "C:\\BBS");
  EXPECT_EQ(saved.BoardName, "The Test Board");
}

TEST(RunSetup, FirstStartAbortedLeavesTheDefaultsAndTheNextStartLoadsThem) {
  SetupHarness h;
  h.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
  h.keys.Add(TypedKeys("QUIT\r"));
  EXPECT_EQ(RunSetup(h.Services()), 0);
  EXPECT_EQ(h.drive.ReadFile(kConfigHost), Bytes(DefaultRecord()));
  ASSERT_FALSE(h.keys.Waits().empty());
  EXPECT_TRUE(SetupHarness::Shows(h.keys.Waits()[0].image, "Please enter the \"Full Path\""));
  // A first start looks in the drive's root, which nobody named: the question says nothing more.
  EXPECT_EQ(test::ImageRow(h.keys.Waits()[0].image, 1), "");

  // The second start loads the file: no first-run notice, only the STATUS.DAT prompt.
  h.keys.Add(TypedKeys("c:\\bbs\\\\\r\r\x1b"));
  // The harness is shared by both starts and its records add up. Delays are cleared and the number
  // of earlier waits is noted, so that the checks below see the second start only.
  h.clock.ClearDelays();
  const std::size_t first_waits = h.keys.Waits().size();
  EXPECT_EQ(RunSetup(h.Services()), 0);
  for (std::size_t i = first_waits; i < h.keys.Waits().size(); ++i) {
    EXPECT_FALSE(SetupHarness::Shows(h.keys.Waits()[i].image, "DataFile not found")) << i;
  }
  EXPECT_EQ(h.clock.Delays(), std::vector<std::uint32_t>{2500});
  const ScanConfig saved = DecodeScanConfig(
      std::span(reinterpret_cast<const std::uint8_t*>(h.drive.ReadFile(kConfigHost).data()),
                kScanConfigSize));
  EXPECT_EQ(saved.BbsPath, "C:\\BBS");
  EXPECT_EQ(saved.SysOpName, "Sam SysOp");
  EXPECT_EQ(saved.AltfileDir, "C:\\BBS\\ALTFILE\\");
  // The defaults were written with no directory in front of the log name, and loading STATUS.DAT
  // later does not change that name.
  EXPECT_EQ(saved.LogFile, "SYSOP.LOG");
  EXPECT_EQ(h.Row(12), "                      Thank You for using Kelvane v6.90");
  EXPECT_EQ(h.screen.WhereY(), 24);
}

TEST(RunSetup, FirstStartWithStatusDatInTheRootTakesItsNamesOverTheDefaults) {
  SetupHarness h;
  h.drive.WriteFile("STATUS.DAT", StatusDat());
  h.end_when_keys_run_out = true;
  // Enter to each of the first run's 49 keys and lines, at the title and at the comment list;
  // Esc at the main menu.
  h.keys.Add(TypedKeys(std::string(50, '\r') + "\x1b\r"));
  EXPECT_EQ(RunSetup(h.Services()), 0) << h.ScreenText();
  // An empty queue shows that the number of Enters fits the number of questions. A question added
  // to the first run needs one more Enter above, or the later keys answer the wrong screens.
  EXPECT_FALSE(h.keys.KeyAvailable());
  // The 1000 ms pause belongs to the first start; a start on an existing file has only the 2500 ms
  // one.
  EXPECT_EQ(h.clock.Delays(), (std::vector<std::uint32_t>{1000, 2500}));
  bool notice = false;
  for (const auto& wait : h.keys.Waits()) {
    notice = notice || SetupHarness::Shows(wait.image, "Please Wait While I create one...Done!");
  }
  const ScanConfig saved = DecodeScanConfig(
      std::span(reinterpret_cast<const std::uint8_t*>(h.drive.ReadFile(kConfigHost).data()),
                kScanConfigSize));
  EXPECT_EQ(saved.SysOpName, "Sam SysOp");
  EXPECT_EQ(saved.BoardName, "The Test Board");
  EXPECT_EQ(saved.GfilesDir, "C:\\BBS\\GFILES\\");
  EXPECT_EQ(saved.LogFile, "C:\\BBS\\GFILES\\SYSOP.LOG");
  EXPECT_EQ(saved.VirusDir, "C:\\VIRUS");
}

TEST(RunSetup, TitleScreenAndMainMenu) {
  SetupHarness h;
  h.drive.WriteFile("BBS/STATUS.DAT", StatusDat());
  RecordBytes record = DefaultRecord("C:\\G\\");
  record.Text(143, "C:\\BBS");
  h.drive.WriteFile(kConfigHost, Bytes(record));
  // F10 comes as two characters, 0 and "D": the second opens the DOS shell, which has no
  // interpreter here.
  h.keys.Add(TypedKeys("\r"));
  // Each key has one wait: wait 0 is the title, waits 1 and 2 are the menu taking Up and F10, and
  // wait 3 is the shell's question.
  h.keys.Add({pc::kKeyUp, pc::FunctionKey(10)});
  h.keys.Add(TypedKeys("\r\x1b"));
  EXPECT_EQ(RunSetup(h.Services()), 0);
  const auto& waits = h.keys.Waits();
  ASSERT_GE(waits.size(), 4u);
  const pc::ScreenImage& title = waits[0].image;
  // Written in yellow on blue, the title has scrolled up by one row.
  EXPECT_EQ(test::ImageRow(title, 25), "<Hit Enter>");
  EXPECT_TRUE(test::ImageRow(title, 13).ends_with("Version 6.90h Beta"));
  EXPECT_EQ(test::ImageRow(title, 15), "  " + std::string(75, '\xC4'));
  EXPECT_EQ(test::ImageRow(title, 18), "  " + std::string(75, '\xC4'));
  // Characters and attributes alternate in the image, so index 1 is the attribute of the top left
  // cell.
  EXPECT_EQ(title[1], 0x1E);
  const pc::ScreenImage& menu = waits[1].image;
  EXPECT_EQ(test::ImageRow(menu, 2), "Kelvane Version 6.90 Config Creator \"Main Menu\"");
  EXPECT_EQ(test::ImageRow(menu, 4), "Board Name as listed in TAG   : \"The Test Board\"");
  EXPECT_EQ(test::ImageRow(menu, 5), "[1] SysOp Name                : Sam SysOp");
  EXPECT_EQ(test::ImageRow(menu, 15),
            "Enter Selection [?] to Change, [ENTER]=Options Menu, Hit [Esc] when done.");
  EXPECT_TRUE(SetupHarness::Shows(waits[3].image, " DOS command? ->"));
  // The menu's next clear logs the screen the shell left.
  bool reported = false;
  for (const pc::ScreenImage& frame : h.Frames()) {
    reported = reported || SetupHarness::Shows(frame, "Could not execute COMMAND.COM");
  }
  EXPECT_TRUE(reported);
  // The terminal is not handed over when the interpreter cannot be started.
  EXPECT_EQ(h.lender.lent, 0);
}

}  // namespace
}  // namespace kelvane::setup
