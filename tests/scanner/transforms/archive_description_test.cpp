// The archive's own description: what is left of a hostile description file after cleaning,
// the setting's values, and when a run takes the description at all.

#include "scanner/transforms/archive_description.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "tests/support/log_text.h"
#include "tests/support/scanner/transform_harness.h"

namespace kelvane::scanner {
namespace {

using test::Cc;

// A text with NUL bytes in it, as the literal spells it.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  // N counts the terminating NUL, hence N - 1. Passing the length keeps the inner NULs, where
  // building from the pointer alone would stop at the first one.
  return std::string(text, N - 1);
}

TEST(CleanDescriptionTest, HostileTextBecomesOneTrimmedLineOrNothing) {
  // Exactly the longest description allowed, so the case that adds "yz" must come back as this
  // string.
  const std::string ruler75(75, 'x');
  // Colour sequences vanish without a trace, but cursor moves become a blank, or "Title" and
  // "Version" would run together. In "sequence cut short" the line break ends the unfinished
  // sequence and still counts as a blank, giving "A B". With 74 characters, a blank and "yz", the
  // cut at 75 would end in the blank, so only 74 remain.
  struct Case {
    std::string name;
    // Some literals are split after an escape because a hex escape takes in every hex digit that
    // follows: "\x1BB" would not be ESC and then B.
    std::string bytes;
    // No value means the file holds nothing usable as a description. Whether control bytes make it
    // binary depends on their share: 13 after two letters do, a single one in a sentence does not.
    std::optional<std::string> clean;
  } cases[] = {
      {"plain", "Best game ever", "Best game ever"},
      {"lines joined", "Best game\r\nof the year\nv1.0\r", "Best game of the year v1.0"},
      {"blanks collapsed and trimmed", "  a   b \t\t c  \r\n\r\n  ", "a b c"},
      {"CP437 art kept", "\xC9\xCD\xCD\xBB \xB0\xB1\xB2 Games \xDB",
       "\xC9\xCD\xCD\xBB \xB0\xB1\xB2 Games \xDB"},
      {"colours dropped", "\x1B[1;33mYellow\x1B[0m and \x1B[44mblue\x1B[m", "Yellow and blue"},
      {"cursor moves are blanks", "Title\x1B[5CVersion\x1B[2;1HEnd", "Title Version End"},
      {"lone ESC dropped",
       "A\x1B"
       "B\x1B",
       "AB"},
      {"sequence cut short", "A\x1B[12\nB\x1B[3", "A B"},
      {"private sequence dropped", "\x1B[?25lHidden\x1B[?25h", "Hidden"},
      {"controls dropped",
       "Ring\a for the \x03"
       "4red bell of the year, a game for all\x7F\f!",
       "Ring for the 4red bell of the year, a game for all!"},
      {"cut to 75", ruler75 + "yz", ruler75},
      {"no blank left at the cut", std::string(74, 'x') + " yz", std::string(74, 'x')},
      {"trailer after Ctrl-Z ignored", Bytes("Game\r\n\x1ASAUCE00\0\0\x01\x02"), "Game"},
      {"empty", "", std::nullopt},
      {"only blanks and colours", " \r\n\x1B[0m\t ", std::nullopt},
      {"NUL is binary", Bytes("Game\0 of the year"), std::nullopt},
      {"control bytes are binary", "ab\x01\x02\x05\x06\x0E\x0F\x10\x11\x12\x13\x14\x15\x16",
       std::nullopt},
      {"one control byte in many is text", "Game of the year\x01 by us", "Game of the year by us"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanDescription(c.bytes), c.clean) << c.name;
  }
}

// What any description that comes out must be: one line of at most 75 characters without a
// control byte, with single blanks between words and none at either end.
void ExpectOneCleanLine(const std::optional<std::string>& clean, const std::string& what) {
  // Nothing is a valid outcome for any input, so there is no line to check.
  if (!clean) return;
  EXPECT_FALSE(clean->empty()) << what;
  EXPECT_LE(clean->size(), kDescriptionChars) << what;
  for (char c : *clean) {
    // Where char is signed, a CP437 byte such as 0xC9 would be negative and wrongly count as below
    // 0x20.
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << what << ": byte " << int{byte};
  }
  EXPECT_EQ(clean->find("  "), std::string::npos) << what;
  EXPECT_NE(clean->front(), ' ') << what;
  EXPECT_NE(clean->back(), ' ') << what;
}

TEST(CleanDescriptionTest, EveryTruncationAndRandomBytesGiveOneCleanLineOrNothing) {
  // Mixes colours, a cursor move, a private sequence, a lone ESC, an overlong line and a trailer
  // after Ctrl-Z, so that cutting it at each length stops inside every one of them.
  const std::string art =
      "\x1B[0;1;33m\xC9\xCD\xBB\x1B[0m  Mega\tGame \x1B[5Cv1\r\n\x1B[44m\xBA\x1B[?7h\x1B"
      "X\r\n" +
      std::string(80, 'w') + "\x1A" + Bytes("SAUCE00\0\x01");
  // Runs from the empty text up to and including the whole one.
  for (std::size_t n = 0; n <= art.size(); ++n) {
    ExpectOneCleanLine(CleanDescription(art.substr(0, n)), "first " + std::to_string(n));
  }
  // The fixed seed makes a failing round repeatable, and the round number in the message
  // identifies it.
  std::mt19937 random(75);
  for (int round = 0; round < 500; ++round) {
    std::string bytes(random() % 300, '\0');
    // Mostly text, with a share of ESC, controls and high bytes that grows with the round.
    for (char& c : bytes) {
      // In round 0 every byte is printable, from 0x20 to 0x7E. By round 499 almost half are drawn
      // from all 256 values, so both nearly clean and mostly binary input is covered.
      const std::uint32_t pick = random() % 1000;
      c = static_cast<char>(pick < static_cast<std::uint32_t>(round) ? random() & 0xFF
                                                                     : 0x20 + random() % 95);
    }
    ExpectOneCleanLine(CleanDescription(bytes), "round " + std::to_string(round));
  }
}

TEST(ArchiveDescriptionModeTest, OnlyTheTwoWordsTurnItOn) {
  // A setting that is absent means off, while an unknown word gives no mode at all, which lets the
  // caller report it.
  EXPECT_EQ(ArchiveDescriptionModeOf(std::nullopt), ArchiveDescriptionMode::kOff);
  EXPECT_EQ(ArchiveDescriptionModeOf("empty"), ArchiveDescriptionMode::kEmpty);
  EXPECT_EQ(ArchiveDescriptionModeOf("always"), ArchiveDescriptionMode::kAlways);
  // The words must match exactly: other case or a trailing blank is not accepted.
  for (const char* other : {"", "ALWAYS", "yes", "always ", "on"}) {
    EXPECT_EQ(ArchiveDescriptionModeOf(std::string(other)), std::nullopt) << other;
  }
}

// A run whose upload was unpacked and scanned clean, the work directory holding the members.
struct CleanRun {
  test::TransformHarness h;
  // Refers to the run made by the harness above and does not own it, so it is good only as long as
  // this object lives.
  RunContext* run = nullptr;

  CleanRun(const std::string& setting, const std::string& uploader_description) {
    // Set before the upload is made, so that the run starts with the setting already in place.
    h.f.env.Set(kArchiveDescriptionSetting, setting);
    run = &h.Upload("GAMES.ZIP", "PK-data");
    // From here on the run meets the conditions for taking a description. The refusal test breaks
    // them one at a time.
    run->UploadNotArchive = false;
    run->ScanFinishedClean = true;
    run->UploadDescription = uploader_description;
    run->UploadListed = true;
    h.f.drive.MakeDir("UP/$VSCAN$");
  }

  // Adds an archive member under two names: the one stored in the archive, which may have a folder
  // or lower case, and the one its file has in the work directory. They differ when a name had to
  // be changed on unpacking, as with FILE_I~1.DIZ.
  void Member(const std::string& stored, const std::string& placed, const std::string& bytes) {
    run->UploadMembers.push_back({stored, placed});
    h.f.drive.WriteFile("UP/$VSCAN$/" + placed, bytes);
  }
};

// Each case starts from a run whose description would be taken and changes one thing, so a refusal
// can only come from that change.
TEST(TakeArchiveDescriptionTest, OnlyAVerifiedCleanUploadGetsItsArchivesDescription) {
  struct Case {
    std::string name;
    std::function<void(RunContext&)> change;
  } refused[] = {
      {"recheck", [](RunContext& r) { r.Mode = RunMode::kRecheck; }},
      {"check", [](RunContext& r) { r.Mode = RunMode::kCheck; }},
      {"unverified", [](RunContext& r) { r.Unverified = true; }},
      {"virus", [](RunContext& r) { r.VirusFound = true; }},
      {"no clean scan", [](RunContext& r) { r.ScanFinishedClean = false; }},
      {"damaged", [](RunContext& r) { r.ArchiveDamaged = true; }},
      {"run failed", [](RunContext& r) { r.RunOk = false; }},
      {"not listed", [](RunContext& r) { r.UploadListed = false; }},
  };
  for (const Case& c : refused) {
    // Built anew for each case, so no earlier change carries over. The setting is "always" because
    // the uploader's words would otherwise be reason enough to keep them.
    CleanRun clean("always", "Uploader's words");
    clean.Member("FILE_ID.DIZ", "FILE_ID.DIZ", "From the archive");
    c.change(*clean.run);

    TakeArchiveDescription(*clean.run);

    EXPECT_EQ(clean.run->UploadDescription, "Uploader's words") << c.name;
    EXPECT_FALSE(clean.run->DescriptionFromArchive) << c.name;
    // A refusal is silent: the stage log gets no line about it.
    EXPECT_EQ(clean.h.StageLog(), "") << c.name;
  }
}

TEST(TakeArchiveDescriptionTest, TheTopLevelFileIsTakenFileIdDizBeforeDescSdi) {
  CleanRun clean("always", "Uploader's words");
  // Its name in the work directory looks right, but the stored name has a folder, so it must be
  // passed over.
  clean.Member("SUB/FILE_ID.DIZ", "FILE_ID.DIZ", "From a folder");
  // Comes before the top-level FILE_ID.DIZ in the list, which shows that the choice goes by name
  // and not by member order.
  clean.Member("desc.sdi", "DESC.SDI", "From DESC.SDI");
  // Matched by its stored name without regard to case, then read under its placed name. The colour
  // codes and line end are cleaned away before the text is used.
  clean.Member("file_id.diz", "FILE_I~1.DIZ", "From the \x1B[1mtop\x1B[0m level\r\n");

  TakeArchiveDescription(*clean.run);

  EXPECT_EQ(clean.run->UploadDescription, "From the top level");
  EXPECT_TRUE(clean.run->DescriptionFromArchive);
  // The log gives the standard name, neither the stored spelling nor the placed one.
  EXPECT_EQ(clean.h.StageLog(),
            Cc(3) + "  Description taken from FILE_ID.DIZ: \"From the top level\"\r\n");
}

TEST(TakeArchiveDescriptionTest, AFileIdDizThatSaysNothingLeavesTheWordToDescSdi) {
  CleanRun clean("always", "Uploader's words");
  // Only blanks, a line end and a colour code, which clean to nothing, so the next file name gets
  // its turn.
  clean.Member("FILE_ID.DIZ", "FILE_ID.DIZ", " \r\n\x1B[0m");
  clean.Member("DESC.SDI", "DESC.SDI", "From DESC.SDI");

  TakeArchiveDescription(*clean.run);

  EXPECT_EQ(clean.run->UploadDescription, "From DESC.SDI");
  EXPECT_EQ(clean.h.StageLog(), Cc(3) + "  Description taken from DESC.SDI: \"From DESC.SDI\"\r\n");
}

// A description of blanks counts as missing, so "empty" fills it. The last row has the same
// uploader's words as the first and shows that "always" replaces them.
TEST(TakeArchiveDescriptionTest, EmptyKeepsTheUploadersWordsAndFillsOnlyABlankDescription) {
  struct Case {
    std::string setting;
    std::string uploader;
    std::string description;
  } cases[] = {
      {"empty", "Uploader's words", "Uploader's words"},
      {"empty", "", "From DESC.SDI"},
      {"empty", "   ", "From DESC.SDI"},
      {"always", "Uploader's words", "From DESC.SDI"},
  };
  for (const Case& c : cases) {
    CleanRun clean(c.setting, c.uploader);
    clean.Member("DESC.SDI", "DESC.SDI", "From DESC.SDI");

    TakeArchiveDescription(*clean.run);

    EXPECT_EQ(clean.run->UploadDescription, c.description) << c.setting << " " << c.uploader;
  }
}

TEST(TakeArchiveDescriptionTest, AnUnknownSettingIsLoggedAndTakesNothing) {
  // The uploader left no description, so even the "empty" mode would have taken the archive's.
  // That nothing is taken comes from the unknown word alone.
  CleanRun clean("sometimes\a", "");
  clean.Member("FILE_ID.DIZ", "FILE_ID.DIZ", "From the archive");

  TakeArchiveDescription(*clean.run);

  EXPECT_EQ(clean.run->UploadDescription, "");
  // The control character in the setting is shown as a question mark, so it cannot reach the log.
  EXPECT_EQ(clean.h.StageLog(), Cc(7) +
                                    "  KELVANE_DIZ=sometimes? is neither empty nor always: "
                                    "no description is taken from archives\r\n");
}

TEST(TakeArchiveDescriptionTest, AFileLargerThanTheCapIsIgnored) {
  CleanRun clean("always", "Uploader's words");
  // One byte over the limit, and otherwise plain text that would clean to a valid line, so only
  // the size can be the reason to refuse it.
  clean.Member("FILE_ID.DIZ", "FILE_ID.DIZ", std::string(kMaxDescriptionFileBytes + 1, 'a'));

  TakeArchiveDescription(*clean.run);

  EXPECT_EQ(clean.run->UploadDescription, "Uploader's words");
  EXPECT_FALSE(clean.run->DescriptionFromArchive);
}

}  // namespace
}  // namespace kelvane::scanner
