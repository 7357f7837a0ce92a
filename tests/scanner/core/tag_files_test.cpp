// The caller's texts from TAG's files: what of them may reach the SysOp's files.

#include "scanner/core/tag_files.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/scanner/scanner_fixture.h"

namespace kelvane::scanner {
namespace {

// Checks that a caller's text loses its control characters before it gets into a run's fields and
// log. The first test feeds strings straight to CallerText; the second puts a hostile handle into
// the user list before the run starts and follows it into UserHandle and the log header.
TEST(CallerTextTest, ControlCharactersButTheColourCodeBecomeQuestionMarks) {
  struct Row {
    const char* why;
    std::string text;
    std::string printable;
  };
  // Each replaced byte becomes exactly one question mark, so the length stays the same. Literals
  // are split after \x03 because a hex escape would swallow a following digit. The row with NUL
  // passes its length, 8, or the string would end at the NUL.
  const Row rows[] = {
      {"plain text", "Demo Caller, 12 High St.", "Demo Caller, 12 High St."},
      {"a line end", "one\r\ntwo", "one??two"},
      {"a terminal's title and a cleared screen", "\x1b]0;PWNED\x07\x1b[2J", "?]0;PWNED??[2J"},
      {"TAG's colour codes stay",
       "\x03"
       "3No \x03"
       "2Virus",
       "\x03"
       "3No \x03"
       "2Virus"},
      {"NUL, Ctrl-Z, BS, TAB and 10h", std::string("a\0b\x1a\x08\t\x10z", 8), "a?b????z"},
      {"DEL", "x\x7fy", "x?y"},
      {"CP437 above 7Fh stays", "\x80\x9b\xb0\xff", "\x80\x9b\xb0\xff"},
      {"nothing", "", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(CallerText(row.text), row.printable) << row.why;
  }
}

TEST(CallerTextTest, TheCallersHandleReachesTheLogHeaderOnOneLine) {
  test::ScannerFixture f;
  f.tree.users = {{0, "Sysop", 255, 255},
                  {1,
                   "Evil\r\n\x03"
                   "2  Filename: \x1b[2J",
                   50, 40}};
  RunContext& run = f.StartedRun();

  EXPECT_EQ(run.UserHandle,
            "Evil??\x03"
            "2  Filename: ?[2J");
  const std::string log = f.Log();
  // The 2 before 50 and 40 belongs to the colour code; the levels are the 50 and 40 set above.
  EXPECT_NE(log.find("\x03"
                     "3Evil??\x03"
                     "2  Filename: ?[2J SL=\x03"
                     "250\x03"
                     "3 DSL=\x03"
                     "240\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  // The handle must not start a log line of its own that looks like a header field.
  EXPECT_EQ(log.find("\r\n\x03"
                     "2  Filename: ?"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace kelvane::scanner
