// The sweep's command line and its state file: what a stopped sweep reads back to go on.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scanner/core/upload_files.h"
#include "scanner/driver/rescan.h"
#include "scanner/driver/rescan_state.h"

namespace kelvane::scanner {
namespace {

TEST(RescanCommandTest, TakesJobsAndPairsAndRefusesTheRest) {
  // `areas` counts pairs, not parameters, and `jobs` is 0 when --jobs is not given. `error` is
  // only a part of the message and is looked for in refused rows alone.
  struct Row {
    std::vector<std::string> params;
    bool ok;
    unsigned jobs;
    std::size_t areas;
    std::string error;
  };
  const std::vector<Row> rows = {
      {{"--rescan", "C:\\UP\\", "DIR1"}, true, 0, 1, ""},
      {{"--rescan", "--jobs", "4", "C:\\UP\\", "DIR1", "/srv/bbs/c/UP2", "@DIR2"}, true, 4, 2, ""},
      // After the first area every parameter is a path, whatever it looks like.
      {{"--rescan", "C:\\UP\\", "--jobs"}, true, 0, 1, ""},
      {{"--rescan"}, false, 0, 0, "no UPLOAD_DIR DIR_FILE to sweep"},
      {{"--rescan", "C:\\UP\\"}, false, 0, 0, "UPLOAD_DIR C:\\UP\\ has no DIR_FILE"},
      {{"--rescan", "C:\\UP\\", "DIR1", "C:\\UP2\\"}, false, 0, 0, "has no DIR_FILE"},
      {{"--rescan", "--jobs", "0", "C:\\UP\\", "DIR1"}, false, 0, 0, "--jobs needs"},
      {{"--rescan", "--jobs", "257", "C:\\UP\\", "DIR1"}, false, 0, 0, "--jobs needs"},
      {{"--rescan", "--jobs", "2x", "C:\\UP\\", "DIR1"}, false, 0, 0, "--jobs needs"},
      {{"--rescan", "--jobs"}, false, 0, 0, "--jobs needs"},
      {{"--rescan", "--quick", "C:\\UP\\", "DIR1"}, false, 0, 0, "unknown option --quick"},
      {{"--rescan", "", "DIR1"}, false, 0, 0, "empty"},
  };
  for (const Row& row : rows) {
    std::string error;
    const std::optional<RescanRequest> request = ParseRescanCommand(row.params, error);
    // A bare --rescan has no second parameter to name the row by.
    const std::string name = row.params.size() > 1 ? row.params[1] : "(none)";
    // This has to be an ASSERT: the lines below read through `request`, which is empty when a row
    // is wrongly refused.
    ASSERT_EQ(request.has_value(), row.ok) << name << ": " << error;
    if (!row.ok) {
      EXPECT_NE(error.find(row.error), std::string::npos) << name << ": " << error;
      continue;
    }
    EXPECT_EQ(request->jobs, row.jobs) << name;
    EXPECT_EQ(request->areas.size(), row.areas) << name;
  }
}

// Between them the lines cover a missing verdict, empty `where` and `why`, texts with spaces, and
// a record number (70000) that does not fit in 16 bits.
std::vector<SweepLine> SampleLines() {
  return {
      {0, 1, "CLEAN.TXT", SweepOutcome::kClean, CheckVerdict::kClean, "", ""},
      {2, 70000, "EVIL.ZIP", SweepOutcome::kMoved, CheckVerdict::kVirus, "C:\\VIRUS\\EVIL.001",
       "Eicar-Signature in GAME.EXE"},
      {1, 3, "BROKEN.ARJ", SweepOutcome::kLeft, CheckVerdict::kDamaged, "",
       "an upload run holds C:\\UP\\$VSCAN$ right now"},
      {0, 4, "GONE.TXT", SweepOutcome::kAbsent, std::nullopt, "", ""},
      {0, 5, "NEW.LZH", SweepOutcome::kRecent, std::nullopt, "", ""},
      {0, 6, "LOCKED.ZIP", SweepOutcome::kMoved, CheckVerdict::kUnverified,
       "C:\\KELVANE\\HOLD\\LOCKED.ZIP", "encrypted"},
  };
}

TEST(SweepStateTest, ALineReadsBackAsWrittenAndAControlCharacterCannotAddAField) {
  for (const SweepLine& line : SampleLines()) {
    const std::string text = SweepLineText(line);
    // The line must read the same with and without its line end, and the CR LF must not become
    // part of a field.
    for (const std::string& written : {text, text + "\r\n"}) {
      const std::optional<SweepLine> back = ParseSweepLine(written);
      ASSERT_TRUE(back) << text;
      EXPECT_EQ(back->area, line.area) << text;
      EXPECT_EQ(back->record, line.record) << text;
      EXPECT_EQ(back->name, line.name) << text;
      EXPECT_EQ(back->outcome, line.outcome) << text;
      EXPECT_EQ(back->verdict, line.verdict) << text;
      EXPECT_EQ(back->where, line.where) << text;
      EXPECT_EQ(back->why, line.why) << text;
    }
  }
  // A finding's name is the scanner's text about an uploader's bytes.
  SweepLine hostile = SampleLines()[1];
  // Tabs separate the fields and "end" closes a line, so this text tries to forge both. Each of
  // the four control characters becomes one '?', which leaves the whole finding in a single field.
  hostile.why = "Sig\tin\nGAME\r.EXE\tend";
  const std::optional<SweepLine> back = ParseSweepLine(SweepLineText(hostile));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->why, "Sig?in?GAME?.EXE?end");
}

TEST(SweepStateTest, EveryTruncationAndRandomBytesAreNoLine) {
  // A worker killed in the middle of its write leaves the start of a line.
  for (const SweepLine& line : SampleLines()) {
    const std::string text = SweepLineText(line);
    // Stops one short of the full size, since the complete line is valid. Even a line that lacks
    // only the last letter of its closing "end" must be refused.
    for (std::size_t size = 0; size < text.size(); ++size) {
      EXPECT_FALSE(ParseSweepLine(text.substr(0, size))) << text.substr(0, size);
    }
  }
  // The fixed seed gives the same bytes on each run, so a failure can be repeated. About one byte
  // in four is a tab, which gets the parser past the first field; the result is ignored, because
  // here it only has to return.
  std::mt19937 random(27);
  for (int n = 0; n < 2000; ++n) {
    std::string bytes(random() % 80, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 4 == 0 ? '\t' : random() % 256);
    ParseSweepLine(bytes);
  }
  // A valid line has eight fields: area, record, name, outcome, verdict, where, why and "end". The
  // rows break it with an area that is no number, an empty name, an unknown outcome, an unknown
  // verdict, a ninth field and a negative area.
  for (const char* bad :
       {"x\t1\tA.TXT\tclean\tclean\t\t\tend", "0\t1\t\tclean\tclean\t\t\tend",
        "0\t1\tA.TXT\tfine\tclean\t\t\tend", "0\t1\tA.TXT\tclean\tok\t\t\tend",
        "0\t1\tA.TXT\tclean\tclean\t\t\tend\textra", "-1\t1\tA.TXT\tclean\t-\t\t\tend"}) {
    EXPECT_FALSE(ParseSweepLine(bad)) << bad;
  }
}

TEST(SweepStateTest, TheStateIsNamedByItsAreasAsAPlainDosName) {
  const std::vector<SweepArea> one = {{"C:\\UP\\", "C:\\UP\\DIR1"}, {"D:\\A\\", "D:\\A\\DIR2"}};
  const std::vector<SweepArea> swapped = {one[1], one[0]};
  const std::vector<SweepArea> other = {{"C:\\UP\\", "C:\\UP\\DIR3"}};
  const std::string name = SweepStateName(one);
  EXPECT_EQ(name, SweepStateName(one));
  // The order of the areas is part of the name: a finished line stores its area as an index, which
  // would point at the other directory after a swap.
  EXPECT_NE(name, SweepStateName(swapped));
  EXPECT_NE(name, SweepStateName(other));
  // Eight characters leave room for the extension, so the name with .SWP still fits the 8.3 form.
  EXPECT_EQ(name.size(), 8u);
  EXPECT_TRUE(IsPlainDosName(name + ".SWP")) << name;
}

TEST(SweepStateTest, AFinishedRecordCountsOnlyWhileItListsTheSameFile) {
  // Two areas, so the valid indexes are 0 and 1. The line for area 5 below must be dropped without
  // harm, as a state file may hold any number.
  SweepDone done(2);
  done.Add({1, 7, "GAME.ZIP", SweepOutcome::kClean, CheckVerdict::kClean, "", ""});
  done.Add({5, 1, "ELSE.ZIP", SweepOutcome::kClean, CheckVerdict::kClean, "", ""});
  EXPECT_TRUE(done.Has(1, 7, "GAME.ZIP"));
  // The SysOp removed a record since: record 7 lists another file now, which is not finished.
  EXPECT_FALSE(done.Has(1, 7, "NEXT.ZIP"));
  EXPECT_FALSE(done.Has(0, 7, "GAME.ZIP"));
  EXPECT_FALSE(done.Has(1, 6, "GAME.ZIP"));
  // A record far beyond the highest one added is simply not finished.
  EXPECT_FALSE(done.Has(1, 8000, "GAME.ZIP"));
  EXPECT_FALSE(done.Has(5, 1, "ELSE.ZIP"));
}

}  // namespace
}  // namespace kelvane::scanner
