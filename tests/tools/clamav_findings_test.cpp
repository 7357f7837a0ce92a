// The reading of clamscan's and clamdscan's output: which lines are findings, which findings
// mean that ClamAV skipped something, and the verdict they give with the exit status.

#include "tools/clamav_findings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane::tools {
namespace {

// One row of the table: a scanner output with its exit status, and what must be read from the two.
// Signatures are compared by path and order, skips only by number.
struct Case {
  const char* label;
  std::string output;
  int exit_code;
  Verdict expected;
  std::vector<std::string> signature_paths;  // in order
  int skipped;
};

// The rows fix an order of precedence. One signature gives kInfected, even beside a skip or with
// exit status 2. Without a signature, a nonzero status gives kFailed, whether the output shows a
// skip, an error or nothing at all. A line counts as a finding by its end, so "/w/x FOUND: OK" is
// none, and it must name both a file and a signature. A skip is known by how its name begins:
// "Win.Trojan.Heuristics.Encrypted-1" is a signature, and so is a Heuristics name of another
// family, such as the phishing one.
const Case kCases[] = {
    {"nothing found", "", 0, Verdict::kClean, {}, 0},
    {"warnings and OK lines only",
     "LibClamAV Warning: Max file-size was set to 4194304000 bytes.\n/w/A.TXT: OK\n"
     "/w/x FOUND: OK\n",
     0,
     Verdict::kClean,
     {},
     0},
    {"a signature",
     "/w/A.COM: Win.Test.EICAR_HDB-1 FOUND\n",
     1,
     Verdict::kInfected,
     {"/w/A.COM"},
     0},
    {"encrypted", "/w/GAME.ZIP: Heuristics.Encrypted.Zip FOUND\n", 1, Verdict::kFailed, {}, 1},
    {"past a limit, no final line end",
     "/w/DEEP.GZ: Heuristics.Limits.Exceeded.MaxRecursion FOUND",
     1,
     Verdict::kFailed,
     {},
     1},
    {"encrypted 7z and a scan-time limit",
     "/w/A.7Z: Heuristics.Encrypted.7Zip FOUND\n/w/B.BIN: Heuristics.Limits.Exceeded.MaxScanTime "
     "FOUND\n",
     1,
     Verdict::kFailed,
     {},
     2},
    {"overlapping ZIP entries and an xz dictionary too big",
     "/w/A.ZIP: Heuristics.Zip.OverlappingFiles FOUND\n/w/B.XZ: Heuristics.XZ.DicSizeLimit FOUND\n",
     1,
     Verdict::kFailed,
     {},
     2},
    {"a skip and a signature elsewhere",
     "/w/GAME.ZIP: Heuristics.Encrypted.Zip FOUND\n/w/B.COM: Eicar-Signature FOUND\n"
     "/w/C.EXE: Win.Trojan.Agent-1 FOUND\n",
     1,
     Verdict::kInfected,
     {"/w/B.COM", "/w/C.EXE"},
     1},
    {"paths holding \": \"",
     "/up/a: b/X: Y.COM: Win.Test.EICAR_HDB-1 FOUND\n/up/c: d.zip: Heuristics.Encrypted.Zip "
     "FOUND\n",
     1,
     Verdict::kInfected,
     {"/up/a: b/X: Y.COM"},
     1},
    {"CR LF line ends",
     "/w/A.COM: Eicar-Signature FOUND\r\n",
     1,
     Verdict::kInfected,
     {"/w/A.COM"},
     0},
    {"a heuristic that is a detection",
     "/w/MAIL.EML: Heuristics.Phishing.Email.SpoofedDomain FOUND\n",
     1,
     Verdict::kInfected,
     {"/w/MAIL.EML"},
     0},
    {"a signature merely named like a skip",
     "/w/A.EXE: Win.Trojan.Heuristics.Encrypted-1 FOUND\n",
     1,
     Verdict::kInfected,
     {"/w/A.EXE"},
     0},
    {"an error status", "ERROR: Can't access file /w/GONE\n", 2, Verdict::kFailed, {}, 0},
    {"an error and a signature",
     "ERROR: Can't access file /w/GONE\n/w/A.COM: Eicar FOUND\n",
     2,
     Verdict::kInfected,
     {"/w/A.COM"},
     0},
    {"status 1 without a finding line", "/w/A.COM: OK\n", 1, Verdict::kFailed, {}, 0},
    {"a finding line naming no file", "Eicar FOUND\n", 1, Verdict::kFailed, {}, 0},
    {"a finding line naming nothing", "/w/A.COM:  FOUND\n", 1, Verdict::kFailed, {}, 0},
    {"an unknown status", "", 40, Verdict::kFailed, {}, 0},
};

TEST(ClamavFindingsTest, OutputLinesGiveCleanVirusOrNoVerdict) {
  for (const Case& c : kCases) {
    const Findings findings = ReadFindings(c.output);
    // The verdict needs both inputs: "/w/A.COM: OK" yields no findings, and only the exit status 1
    // turns that row into kFailed. EXPECT rather than ASSERT lets the remaining rows run after a
    // mismatch, with the label telling which row failed.
    EXPECT_EQ(VerdictOf(c.exit_code, findings), c.expected) << c.label;
    std::vector<std::string> paths;
    for (const Finding& finding : findings.signatures) paths.push_back(finding.path);
    EXPECT_EQ(paths, c.signature_paths) << c.label;
    EXPECT_EQ(static_cast<int>(findings.skipped.size()), c.skipped) << c.label;
  }
}

// A path may itself hold ": ", so the split has to come at the last one. Splitting this line at
// the first would give the path "/up/a" and leave "b.zip: " at the front of the name, which would
// then no longer begin like a skip.
TEST(ClamavFindingsTest, NameAndPathAreSplitAtTheLastColon) {
  const Findings findings = ReadFindings("/up/a: b.zip: Heuristics.Encrypted.Zip FOUND\r\n");
  // Stops the test here if the count is wrong, because the lines below index the first element.
  ASSERT_EQ(findings.skipped.size(), 1u);
  EXPECT_EQ(findings.skipped[0].path, "/up/a: b.zip");
  EXPECT_EQ(findings.skipped[0].name, "Heuristics.Encrypted.Zip");
}

TEST(ClamavFindingsTest, SkipReasonsNameWhatHappenedAndWhere) {
  struct Reason {
    const char* name;
    const char* expected;
  };
  // Encrypted content is reported with the full finding name, while a reached limit is put into
  // words: MaxScanSize becomes "scan-size limit". The last row covers a limit without such
  // wording, where the part after "Heuristics.Limits.Exceeded." is shown as it stands, here
  // EmailHeaders.
  const Reason reasons[] = {
      {"Heuristics.Encrypted.Zip",
       "the content is encrypted (Heuristics.Encrypted.Zip in /w/G.ZIP)"},
      {"Heuristics.Limits.Exceeded.MaxScanSize",
       "ClamAV's scan-size limit was reached in /w/G.ZIP"},
      {"Heuristics.Limits.Exceeded.MaxFileSize",
       "ClamAV's file-size limit was reached in /w/G.ZIP"},
      {"Heuristics.Limits.Exceeded.MaxRecursion",
       "ClamAV's archive-recursion limit was reached in /w/G.ZIP"},
      {"Heuristics.Limits.Exceeded.EmailHeaders",
       "ClamAV's limit EmailHeaders was reached in /w/G.ZIP"},
  };
  for (const Reason& r : reasons) {
    // The initializer gives the path first and the name second, so swapped members in Finding
    // would show up as swapped text here.
    EXPECT_EQ(SkipReason(Finding{"/w/G.ZIP", r.name}), r.expected) << r.name;
  }
}

}  // namespace
}  // namespace kelvane::tools
