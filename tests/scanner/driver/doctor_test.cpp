// The doctor's ClamAV check: how each answer of SCAN.EXE to a clean file is judged, with a
// scripted SCAN.EXE that writes its report as the stand-in does.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/exec.h"
#include "scanner/driver/doctor.h"
#include "tests/support/scanner/scanner_fixture.h"
#include "tests/support/scripted_programs.h"

namespace kelvane::scanner {
namespace {

// One row of the table. The three numbers of `end` are the DOS error of the start, the kind of end
// and the exit code: {5, 0, 0} never started, {0, 2, 0} ended abnormally, {0, 0, 1} ran and
// returned 1.
struct ScanAnswer {
  const char* name;
  dos::ExecResult end;
  std::string report;  ///< the lines SCAN.EXE writes into its report file
  std::string line;    ///< the doctor's ClamAV line, from its start
};

TEST(DoctorTest, EachAnswerOfScanExeToACleanFileIsJudged) {
  const std::vector<ScanAnswer> answers = {
      {"clean, with clamscan",
       {0, 0, 0},
       "SCANNER\tclamscan\n",
       "OK  ClamAV: SCAN.EXE C:\\BIN\\SCAN.EXE scanned a clean file clean with clamscan"},
      {"clean, with a daemon",
       {0, 0, 0},
       "SCANNER\tclamd unix:/run/clamav/clamd.ctl\n",
       "OK  ClamAV: SCAN.EXE C:\\BIN\\SCAN.EXE scanned a clean file clean with clamd "
       "unix:/run/clamav/clamd.ctl"},
      {"clean, but no scanner named",
       {0, 0, 0},
       "",
       "FAIL ClamAV: SCAN.EXE answered clean without naming its scanner"},
      {"no verdict, the daemon silent",
       {0, 0, 2},
       "SCANNER\tclamd unix:/x\nNOVERDICT\tthe daemon at unix:/x does not answer\n",
       "FAIL ClamAV (clamd unix:/x): no verdict on a clean file: the daemon at unix:/x does not "
       "answer"},
      {"no verdict without a reason",
       {0, 0, 2},
       "",
       "FAIL ClamAV: no verdict on a clean file: SCAN.EXE gave no reason"},
      {"a virus in a clean file",
       {0, 0, 1},
       "SCANNER\tclamscan\n",
       "FAIL ClamAV (clamscan): SCAN.EXE returned 1 for a clean file"},
      {"killed",
       {0, 2, 0},
       "NOVERDICT\tclamscan ran out of time\n",
       "FAIL ClamAV: SCAN.EXE ended abnormally (kind 2): clamscan ran out of time"},
      {"not started", {5, 0, 0}, "", "FAIL ClamAV: SCAN.EXE could not be started (DOS error 5)"},
  };
  for (const ScanAnswer& answer : answers) {
    SCOPED_TRACE(answer.name);
    test::ScannerFixture f;
    test::ScriptedPrograms programs(f.drive);
    programs.UsePath(f.env);
    programs.Install("SCAN.EXE", 0);
    f.WriteTree();
    // Taken after the install and the tree, so that a difference at the end can only come from
    // CheckSetUp.
    const auto before = f.drive.Tree();
    RunServices services = f.Services();
    bool sample_seen = false;
    // Every program start gets the row's answer, but only SCAN.EXE looks for the sample and writes
    // a report.
    services.start_program = [&](const ProgramStart& start) {
      if (start.host_path.find("SCAN.EXE") != std::string::npos) {
        // The sample is there while SCAN.EXE looks at it.
        const std::string tail(start.tail);
        const std::size_t at = tail.find("C:\\KELVANE\\");
        const std::string file = tail.substr(at, tail.find(' ', at) - at);
        sample_seen = f.drive.Dos().FileSize(file).has_value();
        // The temporary stream closes at the end of this statement, so the whole report is in the
        // file before the answer goes back.
        std::ofstream(*start.env.Get("KELVANE_TOOL_REPORT")) << answer.report;
      }
      return answer.end;
    };
    std::string out;
    CheckSetUp(services, [&out](std::string_view line) { out += std::string(line) + "\n"; });
    // In the "not started" row SCAN.EXE did not look at anything, so the sample is not asked for.
    if (answer.end.dos_error == 0) {
      EXPECT_TRUE(sample_seen) << out;
    }
    const std::size_t at = out.find(" ClamAV");
    ASSERT_NE(at, std::string::npos) << out;
    // On the first line rfind gives npos, and npos + 1 wraps to 0, the start of the text.
    const std::size_t line_start = out.rfind('\n', at) + 1;
    EXPECT_EQ(out.substr(line_start, answer.line.size()), answer.line) << out;
    EXPECT_EQ(f.drive.Tree(), before) << "the sample or a probe was left behind";
  }
}

}  // namespace
}  // namespace kelvane::scanner
