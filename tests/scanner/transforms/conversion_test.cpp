// Repacking an archive upload in the board's format: the packers' tails, the exemption lists,
// the texts on every sink, and the failures that must leave the upload as it was.

#include "scanner/transforms/conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scanner/transform_harness.h"

namespace kelvane::scanner {
namespace {

using test::Cc;
using test::ScriptedPrograms;

// No signature of its own: the name says which archiver packed it.
const std::string kUpload = "the upload's own bytes";

// An unpacker for every kind that writes two members, and a packer `program` that runs
// `body` (by default: writes its new archive, the argument before the last) and exits
// `exit_code`.
void InstallArchivers(test::TransformHarness& h, const std::string& program, int exit_code = 0,
                      const std::string& body = test::WritesPrevArgument("NEW-ARCHIVE")) {
  // The same two-member script serves every unpacker, so a row's result depends on the packer and
  // the names alone.
  const std::string unpack = ScriptedPrograms::WritesFiles({{"", {"A.TXT", "B.TXT"}}});
  for (const char* unpacker : {"PKUNZIP.EXE", "LHA.EXE", "ARJ.EXE"}) {
    // A kind's own packer is left out because its combined script below also unpacks. With
    // PKZIP.EXE as the program none is skipped, since its counterpart PKUNZIP.EXE is a separate
    // program.
    if (unpacker != program) h.programs.Install(unpacker, 0, unpack);
  }
  // One script is both the unpacker and the packer of its kind; the command letter tells.
  const std::string both = "case \"$1\" in\n  e) " + unpack + "  ;;\n  *) " + body + "  ;;\nesac\n";
  // PKZIP's tail starts with the archive path and has no command letter, so its script cannot
  // branch on $1 and gets the body alone. For LHA and ARJ a first argument "e" unpacks and
  // anything else, such as "a", packs. The exit code belongs to the whole program, so a non-zero
  // one would make a combined script fail at unpacking too.
  h.programs.Install(program, exit_code, program == "PKZIP.EXE" ? body : both);
}

// Converts the archive upload `name` to `format` with C:\KELVANE current.
RunContext& Convert(test::TransformHarness& h, const std::string& name, const std::string& format) {
  // The configuration is filled in before the upload is set up, an order that the tests here keep
  // as well.
  h.f.tree.config.ConvertUploads = true;
  h.f.tree.config.ConvertFormat = format;
  RunContext& run = h.RemoteUpload(name, kUpload);
  // The stage goes by this flag and skips a run that has it set, so it must be cleared for an
  // upload whose bytes carry no signature.
  run.UploadNotArchive = false;
  // The packer runs in the upload's directory. Starting from a different one lets a test see that
  // the stage changes back afterwards.
  run.dos.ChangeDirectory("C:\\KELVANE");
  ConvertUpload(run);
  return run;
}

// Deriving from the harness gives single-scenario tests direct use of f, programs and the other
// helpers. Table tests build a separate harness for each row instead, so that files, calls and
// logs of one row cannot satisfy or spoil the checks of the next.
class ConversionTest : public ::testing::Test, public test::TransformHarness {
 protected:
  // These defaults reach the inherited harness only. A row with a harness of its own has to set
  // both values again, or the stage would have no reason to act.
  ConversionTest() {
    f.tree.config.ConvertUploads = true;
    f.tree.config.ConvertFormat = "ARJ";
  }
};

// Each row starts from a kind other than its target format, because an upload already in that
// format is skipped. Unpacker and packer are therefore different programs in each row.
TEST_F(ConversionTest, EachFormatIsPackedByItsArchiverWithItsExactTail) {
  struct Case {
    std::string upload;
    std::string format;
    std::string program;
    std::string tail;  // as the program receives it, split at blanks
    std::string target;
  } cases[] = {
      {"GAMES.ARJ", "ZIP", "PKZIP.EXE", "C:\\UP\\GAMES.ZIP C:\\UP\\$CVT$\\*.*", "GAMES.ZIP"},
      {"GAMES.ZIP", "LZH", "LHA.EXE", "a C:\\UP\\GAMES.LZH C:\\UP\\$CVT$\\*.*", "GAMES.LZH"},
      {"GAMES.LZH", "ARJ", "ARJ.EXE", "a -e -y C:\\UP\\GAMES.ARJ C:\\UP\\$CVT$\\*.*", "GAMES.ARJ"},
      // The base is cut to 8 characters: the new name is a DOS name.
      {"LONGFILENAME.ZIP", "ARJ", "ARJ.EXE", "a -e -y C:\\UP\\LONGFILE.ARJ C:\\UP\\$CVT$\\*.*",
       "LONGFILE.ARJ"},
  };
  for (const Case& c : cases) {
    test::TransformHarness row;
    // The program name decides which script takes the packer's part; the remaining unpackers only
    // write their two members.
    InstallArchivers(row, c.program);
    RunContext& run = Convert(row, c.upload, c.format);

    const auto packs = row.programs.CallsOf(c.program);
    // back() on an empty vector is undefined, so a packer that did not start has to end the test
    // here.
    ASSERT_FALSE(packs.empty()) << c.upload;
    // The last call is the packing one, even if the same program had unpacked before it.
    EXPECT_EQ(packs.back().args, c.tail) << c.upload;
    // The working directory is the upload's, although C:\KELVANE was current when the stage began.
    EXPECT_EQ(packs.back().cwd, row.programs.HostDir("UP")) << c.upload;
    EXPECT_EQ(run.ExtProgram, c.program) << c.upload;
    EXPECT_EQ(run.UploadName, c.target) << c.upload;
    EXPECT_TRUE(run.RunOk) << c.upload;
    // The script writes to its argument before the last, so this content proves that the archive
    // path stood in the right place in the tail and that the packer's output was kept.
    EXPECT_EQ(row.f.File("UP/" + c.target), "NEW-ARCHIVE") << c.upload;
    // The old file has to go under its full name: for LONGFILENAME.ZIP that is not the shortened
    // base used for LONGFILE.ARJ.
    EXPECT_FALSE(row.f.drive.Exists("UP/" + c.upload)) << c.upload;
    EXPECT_FALSE(row.f.drive.Exists("UP/$CVT$")) << c.upload;
    EXPECT_EQ(run.dos.CurrentDirectory(), "C:\\KELVANE") << c.upload;
  }
}

// Log, caller, activity line and screen each have their own wording, so each is compared in full.
// In the log the deletion follows the "Converted" line: the old archive is given up only once the
// new one exists.
TEST_F(ConversionTest, ASuccessfulConversionSaysSoOnEverySinkAndWipesTheOldFileLast) {
  InstallArchivers(*this, "ARJ.EXE");
  RunContext& run = Convert(*this, "GAMES.ZIP", "ARJ");

  // Unpacked into the conversion directory by the unpacker of the upload's kind.
  const auto unpacks = programs.CallsOf("PKUNZIP.EXE");
  // Exactly one unpacking is expected, and the index below relies on it.
  ASSERT_EQ(unpacks.size(), 1u);
  EXPECT_EQ(unpacks[0].args, "-O C:\\UP\\GAMES.ZIP C:\\UP\\$CVT$");

  EXPECT_EQ(StageLog(), Cc(9) + "  Kel" + Cc(7) + "vane " + Cc(1) + "Converted " + Cc(3) +
                            "GAMES.ZIP" + Cc(9) + " To " + Cc(3) + "ARJ Format!\r\n" +
                            "  C:\\UP\\GAMES.ZIP Deleted\r\n");
  // The caller is told the new file name, GAMES.ARJ, whereas the log names only the format, ARJ.
  EXPECT_EQ(CallerText(" All Done!\r\n"),
            "<6>Converting <7>GAMES.ZIP To GAMES.ARJ<3> Please Wait...\r\n"
            "UnCompressing file, Please Wait...\r\n"
            "<6>ReCompressing... <7>GAMES.ARJ<6> All Done!\r\n");
  EXPECT_EQ(f.ErrorFile(), "");
  EXPECT_EQ(Activity(), "Directory C:\\UP\\$CVT$ Successfully Removed");
  // Both columns count: 4 to 28 are 25 cells, the length of the label with its leading and
  // trailing blank.
  EXPECT_EQ(f.ScreenText(2, 4, 28), " Converting File Formats ");
  EXPECT_EQ(LabelAttr(2), test::kGreyOnBlue);
  // A run starts at row 2 and a stage that shows a label moves on by two, so the next label goes
  // to row 4. Skipped conversions leave the row at 2.
  EXPECT_EQ(run.StageRow, 4);
  EXPECT_EQ(run.ScanExitCode, 0);
}

// Each row breaks one condition for converting and keeps the others, so a missing check shows up
// in its own row.
TEST_F(ConversionTest, NothingHappensWhenTheUploadIsNotToBeConverted) {
  struct Case {
    const char* why;
    std::string upload;
    std::string format;
    bool on;
    bool gif;
    bool not_archive;
  } cases[] = {
      {"already in the format", "NEWS.ARJ", "ARJ", true, false, false},
      {"switch off", "GAMES.ZIP", "ARJ", false, false, false},
      {"format of no packer", "GAMES.ZIP", "ZOO", true, false, false},
      {"a GIF", "PIC.GIF", "ARJ", true, true, false},
      {"not an archive", "NOTES.TXT", "ARJ", true, false, true},
  };
  for (const Case& c : cases) {
    test::TransformHarness h;
    h.f.tree.config.ConvertUploads = c.on;
    h.f.tree.config.ConvertFormat = c.format;
    // Both programs are present and would succeed, so an empty call list means that the stage did
    // not try, not that it failed to find them.
    h.programs.Install("ARJ.EXE", 0);
    h.programs.Install("PKUNZIP.EXE", 0);
    RunContext& run = h.Upload(c.upload, kUpload);
    // The flags are set by hand because the stage reads them rather than judging by the name or
    // the bytes.
    run.UploadIsGif = c.gif;
    run.UploadNotArchive = c.not_archive;
    // Screen and files are recorded after the upload is in place, so the comparisons below show
    // only what the stage itself changed.
    const std::string screen = h.f.ScreenText(21);
    const auto tree = h.Tree();

    ConvertUpload(run);

    EXPECT_TRUE(h.programs.Calls().empty()) << c.why;
    EXPECT_EQ(h.StageLog(), "") << c.why;
    EXPECT_EQ(h.f.ScreenText(21), screen) << c.why;
    EXPECT_EQ(h.Tree(), tree) << c.why;
    EXPECT_EQ(run.UploadName, c.upload) << c.why;
    EXPECT_TRUE(run.RunOk) << c.why;
  }
}

// Case is ignored: "games" matches the base GAMES. Before a caret the whole base must match, so
// GAMES1 and MYGAMES are free. The first caret changes the rule for its own line and all later
// ones: in caret_first the plain line GAMES is already a substring, and MYGAMES.ZIP is exempt. The
// order of the lines is therefore part of their meaning.
TEST(NoConvertFilesTest, ExactBaseNamesUntilTheFirstCaretThenSubstrings) {
  const std::vector<std::string> exact_first = {"games", "^DEMO"};
  const std::vector<std::string> caret_first = {"^DEMO", "GAMES"};
  struct Case {
    const std::vector<std::string>* lines;
    std::string name;
    bool exempt;
  } cases[] = {
      {&exact_first, "GAMES.ZIP", true},   {&exact_first, "XDEMO1.LZH", true},
      {&exact_first, "GAMES1.ZIP", false}, {&exact_first, "MYGAMES.ZIP", false},
      {&caret_first, "MYGAMES.ZIP", true}, {&caret_first, "XDEMO1.LZH", true},
      {&caret_first, "OTHER.ZIP", false},
  };
  for (const Case& c : cases) {
    // The base ends at the first dot. It is passed beside the full name because exact lines are
    // compared with the base and substrings with the whole name.
    const std::string base = c.name.substr(0, c.name.find('.'));
    EXPECT_EQ(ListedInNoConvertFiles(*c.lines, base, c.name), c.exempt) << c.name;
  }
  // Comments, empty lines and a lone caret never match; the extension is part of a substring.
  EXPECT_FALSE(ListedInNoConvertFiles({";GAMES", "", "GAMES.ZIP"}, "GAMES", "GAMES.ZIP"));
  // An empty string is a substring of every name, so after the caret an empty line, or the nothing
  // behind a lone caret, would exempt every upload if it were not passed over.
  EXPECT_FALSE(ListedInNoConvertFiles({"^", ";ZIP", ""}, "GAMES", "GAMES.ZIP"));
  // A lone caret still switches the rule. Without it ".ZIP" would be compared with the base GAMES
  // and fail.
  EXPECT_TRUE(ListedInNoConvertFiles({"^", ".ZIP"}, "GAMES", "GAMES.ZIP"));
}

TEST_F(ConversionTest, AListedDirectoryOrFileIsLoggedAndKeptAsItIs) {
  struct Case {
    std::string list;
    std::string lines;
    std::string log;
    std::string screen;
  } cases[] = {
      {"NOCNVRT.LST", "C:\\OTHER\\\r\nc:\\up\\\r\n",
       Cc(2) + "  C:\\UP\\GAMES.ZIP was not converted. See the NOCNVRT.LST\r\n",
       "C:\\UP\\ is specified as NoConvert"},
      {"NOCNVRT.FIL", ";GAMES\r\nOTHER\r\nGAMES\r\n",
       Cc(2) + "  C:\\UP\\GAMES.ZIP was not converted. See the NOCNVRT.FIL\r\n",
       "C:\\UP\\GAMES.ZIP is specified in the NoConvert.Fil"},
  };
  for (const Case& c : cases) {
    test::TransformHarness h;
    h.f.tree.config.ConvertUploads = true;
    h.f.tree.config.ConvertFormat = "ARJ";
    h.programs.Install("ARJ.EXE", 0);
    h.programs.Install("PKUNZIP.EXE", 0);
    // The lists are read from the program's own directory, not from the upload's.
    h.f.drive.WriteFile("KELVANE/" + c.list, c.lines);
    RunContext& run = h.Upload("GAMES.ZIP", kUpload);
    run.UploadNotArchive = false;
    const auto tree = h.Tree();

    ConvertUpload(run);

    EXPECT_EQ(h.StageLog(), c.log) << c.list;
    // The range is inclusive and starts at column 4, so the end is 3 plus the length: 32
    // characters occupy columns 4 to 35.
    EXPECT_EQ(h.f.ScreenText(21, 4, 3 + static_cast<int>(c.screen.size())), c.screen) << c.list;
    EXPECT_TRUE(h.programs.Calls().empty()) << c.list;
    EXPECT_EQ(h.Tree(), tree) << c.list;
    // An exemption is a normal outcome: the run stays good and no label row is used up.
    EXPECT_TRUE(run.RunOk) << c.list;
    EXPECT_EQ(run.StageRow, 2) << c.list;
  }
}

TEST_F(ConversionTest, AnExistingFileOfTheNewNameIsNeverPackedIntoOrReplaced) {
  // Somebody else's GAMES.ARJ is in the area; "a" would add this upload to it.
  InstallArchivers(*this, "ARJ.EXE");
  f.drive.WriteFile("UP/GAMES.ARJ", "another caller's archive");
  f.tree.config.ConvertFormat = "ARJ";
  RunContext& run = RemoteUpload("GAMES.ZIP", kUpload);
  run.UploadNotArchive = false;
  // Both archives are in place by now, so an equal tree afterwards means that neither was touched
  // and nothing was added.
  const auto tree = Tree();

  ConvertUpload(run);

  EXPECT_EQ(Tree(), tree);
  // Not even the unpacker runs: the target name is checked before any work begins.
  EXPECT_TRUE(programs.Calls().empty());
  EXPECT_EQ(StageLog(), Cc(2) +
                            "  C:\\UP\\GAMES.ZIP was not converted. C:\\UP\\GAMES.ARJ already "
                            "exists\r\n");
  EXPECT_EQ(Activity(), "C:\\UP\\GAMES.ARJ already exists, GAMES.ZIP is not converted");
  EXPECT_EQ(run.UploadName, "GAMES.ZIP");
  // A taken name counts as a skip, not as an error, so later stages may still go on with the ZIP.
  EXPECT_TRUE(run.RunOk);
  EXPECT_EQ(f.ErrorFile(), "");
}

// Success needs both a clean end of the packer and a new archive on disk. An exit code of 0 is not
// enough: a crashed packer reports 0 in the log as well, and one that writes nothing leaves no
// archive to replace the upload.
TEST_F(ConversionTest, AFailedConversionKeepsTheUploadUnderItsNameAndLeavesNoNewFile) {
  struct Case {
    const char* why;
    bool installed;
    int exit_code;
    std::string body;
    std::string log;  // the stage's log lines after the unpacking
    std::string error_entry;
  } cases[] = {
      {"packer fails", true, 3, test::WritesPrevArgument("HALF"),
       Cc(7) + "  Error Converting " + Cc(2) + "GAMES.ARJ [DosExitCode=3 DosError=0]\r\n",
       "[Error=3]  [Program Exit] ARJ.EXE"},
      {"packer crashes", true, 0, test::WritesPrevArgument("HALF") + test::kCrashes,
       Cc(7) + "  Error Converting " + Cc(2) + "GAMES.ARJ [DosExitCode=0 DosError=0]\r\n",
       "[Error=2]  Device Error while running ARJ.EXE"},
      {"packer says 0 but writes nothing", true, 0, "",
       Cc(7) + "  Error Converting " + Cc(2) + "GAMES.ARJ [DosExitCode=0 DosError=0]\r\n", ""},
      {"packer missing", false, 0, "",
       Cc(7) + "  Error Converting " + Cc(2) + "GAMES.ARJ [DosExitCode=0 DosError=0]\r\n",
       "[Error=2] ARJ.EXE not found in your DOS Path."},
  };
  for (const Case& c : cases) {
    test::TransformHarness h;
    h.f.tree.config.ConvertUploads = true;
    h.f.tree.config.ConvertFormat = "ARJ";
    // Unpacking succeeds in each row, so the failure can come only from the packer.
    h.programs.Install("PKUNZIP.EXE", 0, ScriptedPrograms::WritesFiles({{"", {"A.TXT"}}}));
    // Without this the packer is absent and the search for it fails, which is the last row's case.
    if (c.installed) h.programs.Install("ARJ.EXE", c.exit_code, c.body);
    RunContext& run = h.RemoteUpload("GAMES.ZIP", kUpload);
    run.UploadNotArchive = false;

    ConvertUpload(run);

    EXPECT_EQ(h.StageLog(), c.log) << c.why;
    EXPECT_EQ(h.f.File("UP/GAMES.ZIP"), kUpload) << c.why;
    // Two rows leave "HALF" under the new name. It has to be removed, or a broken archive would
    // stay in the area and block the name for a later conversion.
    EXPECT_FALSE(h.f.drive.Exists("UP/GAMES.ARJ")) << c.why;
    EXPECT_FALSE(h.f.drive.Exists("UP/$CVT$")) << c.why;
    EXPECT_EQ(run.UploadName, "GAMES.ZIP") << c.why;
    // Unlike a skip, a failed conversion makes the run bad, turns the label red and still uses up
    // its two rows.
    EXPECT_FALSE(run.RunOk) << c.why;
    EXPECT_EQ(h.LabelAttr(2), test::kRedOnBlue) << c.why;
    EXPECT_EQ(run.StageRow, 4) << c.why;
    // The error file holds more than this entry, so it is only searched. A row with an empty entry
    // makes no claim about the file.
    if (!c.error_entry.empty()) {
      EXPECT_NE(h.f.ErrorFile().find(c.error_entry), std::string::npos) << c.why << "\n"
                                                                        << h.f.ErrorFile();
    }
    // Progress texts precede the error on the caller's side, so this too is a search and not an
    // equality.
    EXPECT_NE(h.CallerText("Error Converting File!\r\n").find("<6> Error Converting File!\r\n"),
              std::string::npos)
        << c.why;
  }
}

TEST_F(ConversionTest, AFailedUnpackingRunsNoPackerAndKeepsTheUpload) {
  struct Case {
    const char* why;
    int exit_code;
    std::string body;
  } cases[] = {
      {"unpacker fails", 2, ""},
      // A crash gives no exit code; what it unpacked so far is not the whole upload.
      {"unpacker crashes", 0, ScriptedPrograms::WritesFiles({{"", {"A.TXT"}}}) + test::kCrashes},
  };
  for (const Case& c : cases) {
    test::TransformHarness h;
    h.f.tree.config.ConvertUploads = true;
    h.f.tree.config.ConvertFormat = "ARJ";
    h.programs.Install("PKUNZIP.EXE", c.exit_code, c.body);
    // A working packer is installed so that it would leave a call and a GAMES.ARJ if the stage
    // went on after the failed unpacking.
    h.programs.Install("ARJ.EXE", 0, test::WritesPrevArgument("PART"));
    RunContext& run = h.Upload("GAMES.ZIP", kUpload);
    run.UploadNotArchive = false;

    ConvertUpload(run);

    EXPECT_TRUE(h.programs.CallsOf("ARJ.EXE").empty()) << c.why;
    // This also rules out "Error Converting": a failure before packing is not reported as a
    // packing failure.
    EXPECT_EQ(h.StageLog().find("Converting"), std::string::npos) << c.why;
    EXPECT_EQ(h.f.File("UP/GAMES.ZIP"), kUpload) << c.why;
    EXPECT_FALSE(h.f.drive.Exists("UP/GAMES.ARJ")) << c.why;
    EXPECT_FALSE(h.f.drive.Exists("UP/$CVT$")) << c.why;
    EXPECT_EQ(run.UploadName, "GAMES.ZIP") << c.why;
    EXPECT_FALSE(run.RunOk) << c.why;
    EXPECT_EQ(h.LabelAttr(2), test::kRedOnBlue) << c.why;
  }
}

TEST_F(ConversionTest, APackerTailThatDoesNotFitIsNeverStarted) {
  // The unpacking tail fits (120 characters), the packing tail would not (129).
  const std::string work_dir = "C:\\" + std::string(97, 'W');
  // The directory is 100 characters long. With the blank in front, " -O C:\UP\GAMES.ZIP " takes 20
  // and gives 120, while " a -e -y C:\UP\GAMES.ARJ " takes 25 and "\*.*" another 4, which gives
  // 129. Only the second exceeds what a DOS command tail can hold. A change to either tail or to
  // the upload's name shifts these sums.
  f.tree.config.ConvertWorkDir = work_dir;
  InstallArchivers(*this, "ARJ.EXE");
  RunContext& run = RemoteUpload("GAMES.ZIP", kUpload);
  run.UploadNotArchive = false;

  ConvertUpload(run);

  // The unpacking has already happened, so the stage has members to clean up when the packer is
  // refused.
  EXPECT_EQ(programs.CallsOf("PKUNZIP.EXE").size(), 1u);
  EXPECT_TRUE(programs.CallsOf("ARJ.EXE").empty());
  EXPECT_NE(f.ErrorFile().find("[Error=8]  [DOS Report] Command line too long: ARJ.EXE"),
            std::string::npos)
      << f.ErrorFile();
  // No packer ran, so the exit code stays 0 and the reason stands in DosError.
  EXPECT_EQ(StageLog(),
            Cc(7) + "  Error Converting " + Cc(2) + "GAMES.ARJ [DosExitCode=0 DosError=8]\r\n");
  EXPECT_EQ(f.File("UP/GAMES.ZIP"), kUpload);
  EXPECT_FALSE(run.RunOk);
  // The work directory lies in the root of C: here and must be removed on this path too.
  EXPECT_FALSE(f.drive.Exists(std::string(97, 'W')));
}

TEST_F(ConversionTest, HostileNamesNeitherReachTheTailsNorLoseAnotherFile) {
  // A base that is no DOS name stays out of every path; and the wipe takes the upload itself,
  // not the 12 characters TAG's name field keeps of its name (a decoy of that name waits).
  {
    test::TransformHarness h;
    h.f.tree.config.ConvertUploads = true;
    h.f.tree.config.ConvertFormat = "ARJ";
    h.programs.Install("ARJ.EXE", 0, test::WritesPrevArgument("NEW"));
    h.programs.Install("PKUNZIP.EXE", 0, ScriptedPrograms::WritesFiles({{"", {"A.TXT"}}}));
    // The base has 5 characters, so cutting to 8 changes nothing and ';' and '*' would end up in
    // the new name. In a tail the '*' would act as a wildcard.
    RunContext& run = h.Upload("A;B*C.ZIP", kUpload);
    run.UploadNotArchive = false;
    const auto tree = h.Tree();
    ConvertUpload(run);
    EXPECT_EQ(h.Tree(), tree);
    EXPECT_TRUE(h.programs.Calls().empty());
    EXPECT_EQ(h.StageLog(), Cc(2) +
                                "  C:\\UP\\A;B*C.ZIP was not converted. A;B*C.ARJ is no DOS file "
                                "name\r\n");
    EXPECT_TRUE(run.RunOk);
  }
  // From here on the fixture's own harness is used; the one in the block above is gone with its
  // files.
  InstallArchivers(*this, "ARJ.EXE");
  f.drive.WriteFile("UP/LONGFILENAME", "somebody else's file");
  RunContext& run = RemoteUpload("LONGFILENAME.ZIP", kUpload);
  run.UploadNotArchive = false;
  ConvertUpload(run);
  // The new name uses the first 8 characters of the base, while the deletion and the log keep the
  // full old name.
  EXPECT_EQ(run.UploadName, "LONGFILE.ARJ");
  EXPECT_FALSE(f.drive.Exists("UP/LONGFILENAME.ZIP"));
  EXPECT_EQ(f.File("UP/LONGFILENAME"), "somebody else's file");
  EXPECT_NE(StageLog().find(Cc(3) + "LONGFILENAME.ZIP" + Cc(9) + " To "), std::string::npos);
}

}  // namespace
}  // namespace kelvane::scanner

namespace kelvane::scanner {
namespace {

TEST_F(ConversionTest, WithoutAWorkDirectoryOfItsOwnNothingIsUnpackedOrPacked) {
  // The directory cannot be made: its parent is missing.
  f.tree.config.ConvertWorkDir = "C:\\NOPARENT\\CVT";
  InstallArchivers(*this, "ARJ.EXE");
  // The work directory is made before anything is started, so this failure leaves no call and no
  // file behind.
  RunContext& run = Upload("GAMES.ZIP", kUpload);
  run.UploadNotArchive = false;
  const auto tree = Tree();

  ConvertUpload(run);

  EXPECT_TRUE(programs.Calls().empty());
  EXPECT_EQ(Tree(), tree);
  EXPECT_NE(
      f.ErrorFile().find("[Error=5]  [C:\\NOPARENT\\CVT] No empty work directory to unpack into"),
      std::string::npos)
      << f.ErrorFile();
  EXPECT_EQ(run.UploadName, "GAMES.ZIP");
  // A missing work directory is a failure, not a skip: the upload was due for conversion and could
  // not get it.
  EXPECT_FALSE(run.RunOk);
  EXPECT_EQ(LabelAttr(2), test::kRedOnBlue);
}

}  // namespace
}  // namespace kelvane::scanner
