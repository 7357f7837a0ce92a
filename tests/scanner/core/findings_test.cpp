/*
 * Turns scanner reports into findings and checks their wording, then writes hold notes and reads
 * them back. Tool facts go through RecordFindings into the run's Findings, and FindingText gives
 * the text compared here. A HoldNote goes through HoldNoteText to ParseHoldNote, with exact text
 * expected in between. The last test only asks that ParseHoldNote returns on cut or random input,
 * whatever its answer.
 */
#include "scanner/core/findings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scanner/core/hold.h"
#include "tests/support/scanner/scanner_fixture.h"

namespace kelvane::scanner {
namespace {

TEST(FindingsTest, EachFindIsNamedAsTheSysOpFindsItAgainAndKeptOnce) {
  test::ScannerFixture f;
  f.drive.WriteFile("UP/NOTES.TXT", "notes");
  f.drive.WriteFile("UP/$VSCAN$/SUB/EVIL.COM", "x");
  RunContext& run = f.StartedRun();
  const std::string work = f.drive.HostPath("UP/$VSCAN$");
  // The expected name depends on where the file lies. The upload itself gets a fixed phrase, a
  // file below the work directory gets its DOS path relative to it, a file elsewhere on the drive
  // its full DOS path, and a path on no drive stays as reported.
  const std::vector<ToolFact> report = {
      {"FOUND", {f.drive.HostPath("UP/NOTES.TXT"), "Sig.One"}},
      {"FOUND", {work + "/SUB/EVIL.COM", "Sig.Two"}},
      {"FOUND", {f.drive.HostPath("ELSE/X.COM"), "Sig.Three"}},
      {"FOUND", {"/not/on/a/drive", "Sig.Four"}},
      // The same find again (the next nested scan sees the whole work directory again).
      {"FOUND", {work + "/SUB/EVIL.COM", "Sig.Two"}},
      // A find with no signature, and other facts, are no findings.
      {"FOUND", {work + "/SUB/EVIL.COM"}},
      {"NOVERDICT", {"the content is encrypted"}},
      {"SCANNER", {"clamscan"}},
  };
  RecordFindings(run, report);
  // The same file with another signature is a new finding, so a repeat means file and signature
  // together. This second call also shows that findings add up across calls.
  RecordFindings(run, {{"FOUND", {work + "/SUB/EVIL.COM", "Sig.Five"}}});

  std::vector<std::string> texts;
  for (const Finding& finding : run.Findings) texts.push_back(FindingText(finding));
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Sig.One in the upload itself", "Sig.Two in SUB\\EVIL.COM",
                                      "Sig.Three in C:\\ELSE\\X.COM", "Sig.Four in /not/on/a/drive",
                                      "Sig.Five in SUB\\EVIL.COM"}));
}

TEST(HoldNoteTest, KindAndFindingsRoundTripAndANoteOfBeforeStillReads) {
  HoldNote note;
  note.time = "2024-05-06 07:08:09";
  note.upload_dir = "C:\\UP\\";
  note.dir_file = "C:\\UP\\DIR1";
  note.user_number = "7";
  note.uploaded_as = "GAMES.ZIP";
  note.kind = "virus";
  note.reasons = {"Virus scan: no verdict"};
  // A member name and a signature are the upload's texts: no control character survives.
  note.findings = {"Sig.A in GAMES\\EVIL.COM", "Sig.B\r\nReason: forged in X\x1B[2J"};
  const std::string text = HoldNoteText(note);
  // CR and LF each become a question mark, which keeps the forged "Reason:" inside its Found line.
  // Left as they were, they would start a line that reads back as a second reason.
  EXPECT_EQ(text,
            "Kelvane held upload\r\nTime: 2024-05-06 07:08:09\r\nUpload directory: C:\\UP\\\r\n"
            "DIR file: C:\\UP\\DIR1\r\nUser: 7\r\nUploaded as: GAMES.ZIP\r\nKind: virus\r\n"
            "Reason: Virus scan: no verdict\r\nFound: Sig.A in GAMES\\EVIL.COM\r\n"
            "Found: Sig.B??Reason: forged in X?[2J\r\n");
  const std::optional<HoldNote> back = ParseHoldNote(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->kind, "virus");
  EXPECT_EQ(back->reasons, note.reasons);
  // Findings come back as they were written, already cleaned, so they are compared with literals
  // and not with note.findings.
  EXPECT_EQ(back->findings, (std::vector<std::string>{"Sig.A in GAMES\\EVIL.COM",
                                                      "Sig.B??Reason: forged in X?[2J"}));

  // Written before notes had a kind or findings.
  const std::optional<HoldNote> old = ParseHoldNote(
      "Kelvane held upload\r\nTime: 2024-01-01 00:00:00\r\nUpload directory: C:\\UP\\\r\n"
      "DIR file: C:\\UP\\DIR1\r\nUser: 1\r\nUploaded as: NOTES.TXT\r\nReason: why\r\n");
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->uploaded_as, "NOTES.TXT");
  EXPECT_TRUE(old->kind.empty());
  EXPECT_TRUE(old->findings.empty());
  EXPECT_EQ(old->reasons, std::vector<std::string>{"why"});
}

TEST(HoldNoteTest, EveryTruncationAndRandomBytesAreReadWithoutACrash) {
  HoldNote note;
  note.time = "t";
  note.upload_dir = "C:\\UP\\";
  note.dir_file = "C:\\UP\\DIR1";
  note.uploaded_as = "A.ZIP";
  note.kind = "damaged";
  note.findings = {"S in M"};
  const std::string text = HoldNoteText(note);
  // The bound is inclusive, so both the empty text and the whole note are tried.
  for (std::size_t n = 0; n <= text.size(); ++n) (void)ParseHoldNote(text.substr(0, n));
  std::uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    std::string bytes = "Kelvane held upload\r\n";
    for (int i = 0; i < 300; ++i) {
      // Unsigned arithmetic wraps, and the fixed seed gives the same 200 inputs in every run. The
      // top byte is used because the low bits of such a generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      bytes += static_cast<char>(seed >> 24);
    }
    (void)ParseHoldNote(bytes);
  }
}

}  // namespace
}  // namespace kelvane::scanner
