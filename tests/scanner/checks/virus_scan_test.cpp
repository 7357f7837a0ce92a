// The virus scan of the upload with a scripted SCAN.EXE, the verdicts by return status, the
// quarantine of an infected upload and the report of a clean one.

#include "scanner/checks/virus_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/scanner/checks_harness.h"

namespace kelvane::scanner {
namespace {

using test::Cc;
using test::EndOf;

const std::string kBel = "\a";

// The harness is a base class here, but the table tests also create one per row, so that installed
// programs, logs and files start afresh.
class VirusScanTest : public ::testing::Test, public test::ChecksHarness {
 protected:
  // A remote run (no ANSI) for the upload, with the caller's text files in place.
  RunContext& RemoteUpload(const std::string& name, const std::string& contents = "infected") {
    f.AttachCaller();
    RunContext& run = Upload(name, contents, "2400", "1");
    // With the sequences emptied, the caller receives plain text and the tests can search for
    // whole sentences.
    for (auto& seq : run.AnsiSeq) seq = "";
    // Both messages are in place, so the text that reaches the caller shows which verdict was
    // acted on.
    f.drive.WriteFile("KELVANE/YESVIRI.MSG", "A virus was found in your upload.");
    f.drive.WriteFile("KELVANE/NOVIRI.MSG", "Your upload is clean.");
    return run;
  }

  bool CallerGot(const std::string& text) {
    // The search covers everything sent since the caller was attached, and repeats until the text
    // appears or WaitFor gives up. It suits texts that must arrive; absent texts are checked
    // directly.
    return test::WaitFor([&] { return f.line.Sent().find(text) != std::string::npos; });
  }
};

TEST_F(VirusScanTest, ArchivesAreScannedUnpackedAndOtherFilesAsTheyLie) {
  struct Case {
    std::string upload;
    bool not_archive;
    bool gif;
    std::string tail;
  } cases[] = {
      {"NOTES.TXT", true, false, " /a /Nomem /Nopause C:\\UP\\NOTES.TXT"},
      {"PIC.GIF", true, true, " /a /Nomem /Nopause C:\\UP\\PIC.GIF"},
      {"GAME.ZIP", false, false, " /a /Nomem /Nopause C:\\UP\\GAME.ZIP C:\\UP\\$VSCAN$"},
  };
  for (const Case& c : cases) {
    test::ChecksHarness h;
    // Exit code 0 is the clean verdict, so each row gets through ScanForViruses without ending the
    // run.
    h.programs.Install("SCAN.EXE", 0);
    RunContext& run = h.Upload(c.upload);
    run.UploadNotArchive = c.not_archive;
    run.UploadIsGif = c.gif;

    EXPECT_FALSE(EndOf([&] { ScanForViruses(run); })) << c.upload;

    EXPECT_EQ(run.ExtProgram, "SCAN.EXE") << c.upload;
    // The tail keeps its leading blank in ExtParams, while the program receives its arguments
    // without it, hence the substr(1) below. An unpacked archive adds the work directory as a
    // second path after the upload itself.
    EXPECT_EQ(run.ExtParams, c.tail) << c.upload;
    EXPECT_EQ(run.FoundProgram, "C:\\BIN\\SCAN.EXE") << c.upload;
    const auto calls = h.programs.Calls();
    ASSERT_EQ(calls.size(), 1u) << c.upload;
    EXPECT_EQ(calls[0].args, c.tail.substr(1)) << c.upload;
    EXPECT_TRUE(run.RunOk) << c.upload;
    EXPECT_FALSE(run.VirusFound) << c.upload;
  }
}

TEST_F(VirusScanTest, AMissingScannerIsLoggedAndEndsTheRunWithoutAReboot) {
  // No SCAN.EXE is installed, so the search for the program has to fail.
  RunContext& run = Upload("NOTES.TXT");
  const auto end = EndOf([&] { ScanForViruses(run); });
  // An ASSERT, because end is dereferenced right below.
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->reboot);
  EXPECT_FALSE(run.RunOk);
  EXPECT_NE(
      f.Log().find(Cc(7) + "   ERROR - SCAN.EXE was not found in your DOS PATH." + kBel + "\r\n"),
      std::string::npos);

  EXPECT_TRUE(run.Unverified);
  EXPECT_EQ(end->code, kUnverifiedExitCode);
  EXPECT_NE(f.ErrorFile().find(" [Not Verified] NOTES.TXT: Virus scan: SCAN.EXE was not found"),
            std::string::npos)
      << f.ErrorFile();
  EXPECT_NE(f.Log().find("Kelvane encountered an error and aborted..."), std::string::npos);
  // With no scanner at all the upload is moved to HOLD. A scanner that was found but gave no
  // verdict leaves it in the upload directory, as a later test checks.
  EXPECT_EQ(f.File("KELVANE/HOLD/NOTES.TXT"), "PK-data");
  EXPECT_FALSE(f.drive.Exists("UP/NOTES.TXT"));
}

TEST_F(VirusScanTest, AVirusInTheUploadItselfIsQuarantinedBeforeTheRestart) {
  programs.Install("SCAN.EXE", 1);
  f.tree.config.VirusBulletin = true;
  f.tree.config.ChangeLevels = true;
  RunContext& run = RemoteUpload("NOTES.TXT");

  // For an infected upload ScanForViruses does everything itself, from quarantine to the message
  // for the caller, and then ends the run. HandleScanResult is not called here.
  const auto end = EndOf([&] { ScanForViruses(run); });

  ASSERT_TRUE(end);
  EXPECT_TRUE(end->reboot);
  EXPECT_EQ(end->code, 24);
  EXPECT_TRUE(run.VirusFound);
  EXPECT_EQ(f.File("VIRUS/NOTES.TXT"), "infected");
  EXPECT_FALSE(f.drive.Exists("UP/NOTES.TXT"));
  const std::string log = f.Log();
  // The block is searched for as one string, so its lines must follow each other without a gap:
  // the find, then the move, then the deletion.
  const std::string quarantine_lines = "  " + kBel + kBel + kBel + kBel + Cc(8) + "A Possible " +
                                       Cc(7) + "Virus " + Cc(8) + "was detected in " + Cc(2) +
                                       "NOTES.TXT\r\n" + "   " + kBel + "NOTES.TXT" + Cc(8) +
                                       " moved to " + Cc(2) + "C:\\VIRUS\\NOTES.TXT\r\n" + Cc(7) +
                                       "  NOTES.TXT" + Cc(3) + " Deleted from C:\\UP\\\r\n\x10\r\n";
  EXPECT_NE(log.find(quarantine_lines), std::string::npos) << log;
  EXPECT_NE(log.find("  C:\\UP\\NOTES.TXT Deleted\r\n"), std::string::npos);
  // The bulletin and the changed user levels belong to the two options switched on at the start of
  // the test.
  EXPECT_NE(log.find("VIRIUSER.BUL has been updated!"), std::string::npos);
  EXPECT_NE(log.find("  Users SL/DSL has been adjusted to 1/1"), std::string::npos);
  EXPECT_NE(log.find("VIRUS FOUND"), std::string::npos);
  EXPECT_TRUE(CallerGot("A virus was found in your upload."));
}

// DOS refuses to erase a read-only file: the log must not claim the upload was deleted.
TEST_F(VirusScanTest, AReadOnlyInfectedUploadIsLoggedAsCopiedAndStillThere) {
  programs.Install("SCAN.EXE", 1);
  RunContext& run = Upload("NOTES.TXT", "infected");
  // Taking away the write permission on the host file makes it read-only for the emulated drive.
  std::filesystem::permissions(f.drive.HostPath("UP/NOTES.TXT"),
                               std::filesystem::perms::owner_read);

  const auto end = EndOf([&] { ScanForViruses(run); });

  ASSERT_TRUE(end);
  EXPECT_EQ(f.File("VIRUS/NOTES.TXT"), "infected");
  EXPECT_EQ(f.File("UP/NOTES.TXT"), "infected");
  const std::string log = f.Log();
  // The search is case-sensitive: the message expected below says "could not be deleted" in small
  // letters and is not hit by it.
  EXPECT_EQ(log.find("Deleted"), std::string::npos) << log;
  EXPECT_NE(log.find(Cc(7) + "  NOTES.TXT" + Cc(3) + " could not be deleted, it stays in " + Cc(2) +
                     "C:\\UP\\" + Cc(3) + " and a copy is in " + Cc(2) +
                     "C:\\VIRUS\\NOTES.TXT\r\n\x10\r\n"),
            std::string::npos)
      << log;
}

TEST_F(VirusScanTest, AVirusDirThatCannotBeMadeKeepsTheUploadWhereItIs) {
  programs.Install("SCAN.EXE", 1);
  f.tree.config.VirusDir = "C:\\BLOCKED\\VIRUS";
  // A plain file stands where the parent directory would have to be, so C:\BLOCKED\VIRUS cannot be
  // created.
  f.drive.WriteFile("BLOCKED", "a file where the directory should be");
  RunContext& run = Upload("NOTES.TXT", "infected");

  const auto end = EndOf([&] { ScanForViruses(run); });

  ASSERT_TRUE(end);
  EXPECT_TRUE(end->reboot);
  // The upload may be erased only once its copy exists; here the copy fails, and the original is
  // the one specimen left.
  EXPECT_EQ(f.File("UP/NOTES.TXT"), "infected");
  EXPECT_NE(f.ErrorFile().find(" [Copying C:\\UP\\NOTES.TXT to C:\\BLOCKED\\VIRUS\\NOTES.TXT] "),
            std::string::npos);
  EXPECT_NE(f.Log().find(Cc(7) + "  NOTES.TXT" + Cc(3) + " could not be copied to " + Cc(2) +
                         "C:\\BLOCKED\\VIRUS\\NOTES.TXT" + Cc(3) + ", it stays in " + Cc(2) +
                         "C:\\UP\\\r\n"),
            std::string::npos)
      << f.Log();
}

// Every way SCAN.EXE can end without a verdict leaves the upload unverified, where it is, and
// nothing afterwards calls it clean.
TEST_F(VirusScanTest, AScanWithoutAVerdictNeverLetsTheUploadPassAsClean) {
  struct Case {
    std::string name;
    // Shell text that the scripted scanner runs; $$ is the shell's own process id, so the kill
    // lines make the program end itself by a signal.
    std::string body;
    int exit_code;
    bool runnable;
    bool logged;  // "Error while scanning" (the scanner ran)
  } cases[] = {
      {"exit code 2 (no virus database)", "", 2, true, true},
      {"exit code 255", "", 255, true, true},
      // Ended by Ctrl-C: kind 1 in the high byte, so the status is 256.
      {"Ctrl-C", "kill -INT $$", 0, true, true},
      // Killed at its time limit, or crashed: kind 2.
      {"killed", "kill -KILL $$", 0, true, true},
      {"refused start", "", 0, false, false},
      {"not a program", "", 0, true, false},
  };
  for (const Case& c : cases) {
    test::ChecksHarness h;
    h.programs.Install("SCAN.EXE", c.exit_code, c.body);
    if (!c.runnable) {
      // Without the execute permission the program is found but cannot be started.
      std::filesystem::permissions(h.f.drive.HostPath("BIN/SCAN.EXE"),
                                   std::filesystem::perms::owner_read);
    }
    if (c.name == "not a program") {
      // The explicit length carries the text past its zero byte, where a plain C string would
      // stop. The permissions set next make the file executable, so the start fails because of its
      // contents.
      h.f.drive.WriteFile("BIN/SCAN.EXE", std::string("MZ\x90\x00 not for this host", 20));
      std::filesystem::permissions(h.f.drive.HostPath("BIN/SCAN.EXE"),
                                   std::filesystem::perms::owner_all);
    }
    h.f.AttachCaller();
    RunContext& run = h.Upload("NOTES.TXT", "infected", "2400", "1");
    for (auto& seq : run.AnsiSeq) seq = "";
    h.f.drive.WriteFile("KELVANE/NOVIRI.MSG", "Your upload is clean.");

    // Unlike a virus or a missing scanner, a scan without a verdict returns. Reporting the upload
    // as unverified is then up to HandleScanResult, so both calls are needed.
    EXPECT_FALSE(EndOf([&] { ScanForViruses(run); })) << c.name;
    HandleScanResult(run);

    EXPECT_FALSE(run.RunOk) << c.name;
    EXPECT_TRUE(run.Unverified) << c.name;
    EXPECT_FALSE(run.ScanFinishedClean) << c.name;
    EXPECT_FALSE(run.VirusFound) << c.name;
    EXPECT_EQ(h.LabelAttr(2), test::kRedOnBlue) << c.name;
    EXPECT_EQ(run.StageRow, 4) << c.name;
    const std::string log = h.f.Log();
    // Compares found with expected, so it also fails when a scanner that never started is logged
    // as an error while scanning.
    EXPECT_EQ(log.find(Cc(8) + "  Error while scanning - " + Cc(2) + "NOTES.TXT\r\n") !=
                  std::string::npos,
              c.logged)
        << c.name;
    // In the log a colour code stands between the two words; screen and caller get them without
    // it, which is why the checks below search for a different string.
    EXPECT_EQ(log.find("No " + Cc(2) + "Virus"), std::string::npos) << c.name << log;
    EXPECT_NE(log.find("NOTES.TXT" + Cc(3) + " was not verified"), std::string::npos)
        << c.name << log;
    EXPECT_NE(h.f.ErrorFile().find("[Error=3]  [Not Verified] NOTES.TXT: Virus scan: SCAN.EXE "),
              std::string::npos)
        << c.name << h.f.ErrorFile();
    EXPECT_EQ(h.f.ScreenText(21).find("No Virus"), std::string::npos) << c.name;
    EXPECT_NE(h.f.ScreenText(21).find("Not Verified - NOTES.TXT"), std::string::npos) << c.name;
    // Waiting for this line first gives the two checks below their meaning: before the report had
    // arrived, the absence of a clean message would prove nothing.
    EXPECT_TRUE(test::WaitFor([&] {
      return h.f.line.Sent().find("Not Verified - NOTES.TXT\r\n") != std::string::npos;
    })) << c.name;
    EXPECT_EQ(h.f.line.Sent().find("No Virus"), std::string::npos) << c.name;
    EXPECT_EQ(h.f.line.Sent().find("Your upload is clean."), std::string::npos) << c.name;
    EXPECT_EQ(h.f.File("UP/NOTES.TXT"), "infected") << c.name;
    EXPECT_FALSE(h.f.drive.Exists("VIRUS/NOTES.TXT")) << c.name;
  }
}

TEST_F(VirusScanTest, WithoutAFinishedScanTheResultSaysNothingClean) {
  // An earlier stage stopped the run: no scan ran at all.
  RunContext& run = RemoteUpload("NOTES.TXT", "clean");
  f.drive.WriteFile("KELVANE/NOVIRI.MSG", "Your upload is clean.");
  // HandleScanResult is called without ScanForViruses before it, so no clean result was recorded.
  // It has to take that as unverified and not as "no virus found".
  run.RunOk = false;

  HandleScanResult(run);

  EXPECT_TRUE(run.Unverified);
  EXPECT_EQ(f.Log().find("No " + Cc(2) + "Virus"), std::string::npos) << f.Log();
  EXPECT_NE(f.Log().find("Virus scan: no scan of the upload was finished"), std::string::npos);
  EXPECT_TRUE(CallerGot("Not Verified - NOTES.TXT\r\n"));
  EXPECT_EQ(f.line.Sent().find("Your upload is clean."), std::string::npos);
  EXPECT_EQ(f.File("UP/NOTES.TXT"), "clean");
}

TEST_F(VirusScanTest, ACleanVerdictIsReportedToTheCallerTheScreenAndTheLog) {
  programs.Install("SCAN.EXE", 0);
  RunContext& run = RemoteUpload("NOTES.TXT", "clean");
  EXPECT_FALSE(EndOf([&] { ScanForViruses(run); }));
  // This flag carries the verdict from the scan to the report. The cases without a verdict leave
  // it false.
  EXPECT_TRUE(run.ScanFinishedClean);

  HandleScanResult(run);

  EXPECT_FALSE(run.Unverified);
  EXPECT_NE(f.Log().find(Cc(3) + "  No " + Cc(2) + "Virus " + Cc(3) + "was detected in - " + Cc(2) +
                         "NOTES.TXT\r\n"),
            std::string::npos);
  // The label stays grey for a clean scan and turns red for an unverified one; the stage takes up
  // the same rows either way.
  EXPECT_EQ(LabelAttr(2), test::kGreyOnBlue);
  EXPECT_EQ(f.ScreenText(2, 4, 27), "Scanning for known VIRI!");
  EXPECT_EQ(run.StageRow, 4);
  EXPECT_TRUE(CallerGot("Scanning complete...No Virus was detected in - NOTES.TXT\r\n"));
  EXPECT_TRUE(CallerGot("Your upload is clean."));
  EXPECT_EQ(f.File("UP/NOTES.TXT"), "clean");
}

TEST_F(VirusScanTest, AVerdictAlreadyActedOnIsNotActedOnAgain) {
  f.tree.config.VirusBulletin = true;
  RunContext& run = Upload("GAME.ZIP");
  run.UploadNotArchive = false;
  // What a nested find leaves: the upload quarantined and gone, the uploader told.
  run.VirusFound = true;
  // VirusFound alone would be a verdict still to be acted on. This second flag is what makes
  // HandleScanResult leave everything as it is.
  run.VirusHandled = true;
  f.drive.MakeDir("VIRUS");
  f.drive.WriteFile("VIRUS/GAME.ZIP", "PK-data");
  std::filesystem::remove(f.drive.HostPath("UP/GAME.ZIP"));
  const std::string log_before = f.Log();

  HandleScanResult(run);

  // The upload is already gone, so a second quarantine would leave a failed copy or new lines in
  // one of the two logs.
  EXPECT_EQ(f.Log(), log_before);
  EXPECT_EQ(f.ErrorFile(), "");
  EXPECT_EQ(f.File("VIRUS/GAME.ZIP"), "PK-data");
  // The bulletin option is on, so the absence of the file shows that the uploader was not listed a
  // second time.
  EXPECT_FALSE(f.drive.Exists("KELVANE/VIRIUSER.BUL"));
}

}  // namespace
}  // namespace kelvane::scanner
