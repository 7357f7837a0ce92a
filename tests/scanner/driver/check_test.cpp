// The --check command line, its worst-file order and its JSON, without running a check.

#include "scanner/driver/check.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/environment.h"
#include "platform/pc/multitasker.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_drive.h"

namespace kelvane::scanner {
namespace {

TEST(CheckCommandTest, ParsesOptionsAndFilesAndRefusesWhatItCannotRun) {
  struct Row {
    std::vector<std::string> params;
    bool accepted;
    bool json = false;
    std::optional<std::string> hold = std::nullopt;
    std::vector<std::string> files = {};
  };
  const std::vector<Row> rows = {
      {{"--check", "a.zip"}, true, false, std::nullopt, {"a.zip"}},
      {{"--check", "--json", "--hold", "/h", "a", "b"}, true, true, "/h", {"a", "b"}},
      {{"--check", "a", "--json"}, true, true, std::nullopt, {"a"}},
      // After "--" a name that begins with "-" is a file.
      {{"--check", "--", "--json", "-"}, true, false, std::nullopt, {"--json", "-"}},
      {{"--check"}, false},
      {{"--check", "--json"}, false},
      {{"--check", "--hold"}, false},
      {{"--check", "--hold", "", "a"}, false},
      {{"--check", "--jsn", "a"}, false},
  };
  for (const Row& row : rows) {
    std::string what;
    for (const std::string& param : row.params) what += param + " ";
    std::string error;
    const std::optional<CheckRequest> request = ParseCheckCommand(row.params, error);
    ASSERT_EQ(request.has_value(), row.accepted) << what;
    if (!request) {
      EXPECT_FALSE(error.empty()) << what;
      continue;
    }
    EXPECT_EQ(request->json, row.json) << what;
    EXPECT_EQ(request->hold_dir, row.hold) << what;
    EXPECT_EQ(request->files, row.files) << what;
  }
}

TEST(CheckCommandTest, AVirusIsWorseThanAFileThatMayHoldOneWorseThanDamage) {
  const std::vector<CheckVerdict> best_first = {CheckVerdict::kClean, CheckVerdict::kDamaged,
                                                CheckVerdict::kUnverified, CheckVerdict::kVirus};
  for (std::size_t i = 1; i < best_first.size(); ++i) {
    EXPECT_LT(CheckSeverity(best_first[i - 1]), CheckSeverity(best_first[i])) << i;
  }
  EXPECT_EQ(CheckExitCode(CheckVerdict::kClean), 0);
  EXPECT_EQ(CheckExitCode(CheckVerdict::kVirus), 1);
  EXPECT_EQ(CheckExitCode(CheckVerdict::kDamaged), 2);
  EXPECT_EQ(CheckExitCode(CheckVerdict::kUnverified), 3);
}

// Member names are the uploader's bytes: a CP437 name, a quote or a line end must neither break
// the one line nor the JSON.
TEST(CheckCommandTest, JsonIsOneLineThatReadsBackWhateverTheNames) {
  CheckedFile checked;
  checked.file = "/srv/in/GAME.ZIP";
  checked.verdict = CheckVerdict::kVirus;
  checked.kind = "ZIP";
  checked.members = {{"GAME\x8E.EXE", 68}, {"a\"b\nc", 5000000000}};
  checked.findings = {{"", "Eicar"}, {"GAME\x8E.EXE", "Eicar"}};
  checked.programs = {{"SCAN.EXE", "exit 1", 41}};
  checked.scanners = {"clamscan"};
  checked.held_as = "/srv/held/GAME.ZIP";

  const std::string text = CheckJson(checked);
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  const nlohmann::json back = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(back.is_discarded()) << text;
  EXPECT_EQ(back["verdict"], "virus");
  EXPECT_EQ(back["members"][1]["path"], "a\"b\nc");
  EXPECT_EQ(back["members"][1]["size"], 5000000000);
  EXPECT_TRUE(back["findings"][0]["member"].is_null()) << "found in the file itself";
  EXPECT_EQ(back["findings"][1]["signature"], "Eicar");
  EXPECT_EQ(back["tools"][0]["ms"], 41);
  EXPECT_EQ(back["held_as"], "/srv/held/GAME.ZIP");
  EXPECT_TRUE(back["reasons"].empty());

  EXPECT_EQ(CheckLine(checked),
            "/srv/in/GAME.ZIP: virus Eicar; Eicar in GAME\x8E.EXE; held as /srv/held/GAME.ZIP");
  // A name made to forge a second line of the hook's log stays on its own.
  checked.file = "/srv/in/x\n/srv/in/y.zip: clean";
  EXPECT_EQ(CheckLine(checked).find('\n'), std::string::npos);
}

// A check has nobody on a line: no stage may wait for a caller's carrier (the status screen of
// a remote run whose carrier is gone pauses 1.5 s), however many files it checks.
TEST(CheckCommandTest, ACheckWaitsForNoCaller) {
  test::TempDrive drive("T");
  drive.WriteFile("AREA/NOTES.TXT", "plain words\r\n");
  dos::Environment env;
  env.Set("TMPDIR", drive.Root('T'));
  test::FakeClock clock;
  pc::PlainDos multitasker;
  std::vector<std::string> started;
  const CheckServices services{env, clock, multitasker, KELVANE_BUILD_DIR "/dosbin",
                               [&started](const ProgramStart& start) {
                                 started.push_back(start.host_path);
                                 return dos::ExecResult{};
                               }};
  CheckFile(services, drive.HostPath("AREA/NOTES.TXT"), std::nullopt);
  ASSERT_FALSE(started.empty()) << "no check ran";
  EXPECT_EQ(clock.TotalDelayMs(), 0u);
}

}  // namespace
}  // namespace kelvane::scanner
