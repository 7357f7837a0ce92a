// A request to stop (SIGTERM) looked at between stages: before the verdict the run ends
// unverified with its work directory gone and the upload where it was; after it, the run ends
// with what it has done.

#include "scanner/core/termination_check.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dos/termination.h"
#include "scanner/core/process_end.h"
#include "scanner/core/work_dirs.h"
#include "tests/support/scanner/scanner_fixture.h"

namespace kelvane::scanner {
namespace {

// Every test leaves the process without a request, whatever it asserted.
class TerminationCheckTest : public ::testing::Test {
 protected:
  ~TerminationCheckTest() override { dos::ClearTerminationRequest(); }

  // The code EndIfTerminated ended the run with; -1 when it returned.
  int Check(RunContext& run) {
    try {
      EndIfTerminated(run);
    } catch (const ProcessEnd& end) {
      return end.code;
    }
    return -1;
  }

  test::ScannerFixture f;
};

TEST_F(TerminationCheckTest, WithoutARequestTheRunGoesOn) {
  RunContext& run = f.StartedRun();
  EXPECT_EQ(Check(run), -1);
  EXPECT_FALSE(run.Unverified);
}

TEST_F(TerminationCheckTest, BeforeTheVerdictTheRunEndsUnverifiedAndItsWorkDirectoryGoes) {
  RunContext& run = f.StartedRun();
  f.drive.WriteFile("UP/GAME.ZIP", "PK upload");
  run.UploadName = "GAME.ZIP";
  CreateWorkDir(run, run.cfg.WorkDir);
  f.drive.WriteFile("UP/$VSCAN$/UNPACKED.EXE", "possibly infected");
  dos::RequestTermination();

  EXPECT_EQ(Check(run), kUnverifiedExitCode);
  EXPECT_FALSE(f.drive.Exists("UP/$VSCAN$"));
  EXPECT_EQ(f.File("KELVANE/HOLD/GAME.ZIP"), "PK upload");
  EXPECT_FALSE(f.drive.Exists("UP/GAME.ZIP"));
  EXPECT_NE(f.Log().find("The run was terminated before the scan finished"), std::string::npos)
      << f.Log();
  EXPECT_NE(f.Log().find("Kelvane encountered an error and aborted..."), std::string::npos);
}

TEST_F(TerminationCheckTest, AfterTheVerdictTheRunEndsWithoutCallingItUnverified) {
  for (const bool virus_handled : {false, true}) {
    test::ScannerFixture fixture;
    RunContext& run = fixture.StartedRun();
    run.VerdictGiven = !virus_handled;
    run.VirusHandled = virus_handled;
    dos::RequestTermination();
    EXPECT_EQ(Check(run), 0) << virus_handled;
    EXPECT_FALSE(run.Unverified) << virus_handled;
    EXPECT_EQ(fixture.Log().find("terminated"), std::string::npos) << fixture.Log();
    dos::ClearTerminationRequest();
  }
}

}  // namespace
}  // namespace kelvane::scanner
