#pragma once
// What clamscan's and clamdscan's output says about each file: a signature found, or a file
// that ClamAV could not read in full (encrypted, past one of its limits), which it reports
// under a heuristic name when asked to and which is never a verdict of "clean".

#include <string>
#include <string_view>
#include <vector>

#include "tools/virus_scan.h"

namespace kelvane::tools {

/// One "PATH: NAME FOUND" line.
struct Finding {
  std::string path;  ///< the host path ClamAV named (a file inside a scanned directory)
  std::string name;  ///< the signature or heuristic name, as ClamAV printed it
};

/// Every finding of one run, sorted by what it means.
struct Findings {
  std::vector<Finding> signatures;  ///< real detections: a virus
  std::vector<Finding> skipped;     ///< ClamAV read only part of the file, or none of it
  /// Lines ending in " FOUND" that name no file and signature: a finding that cannot be told.
  int unreadable = 0;
};

/// True for the names by which ClamAV says it did not read all of a file: Heuristics.Encrypted.*,
/// Heuristics.Limits.Exceeded.*, an xz dictionary too large to unpack, and parts that overlap
/// (ZIP entries, disk partitions), which two readers could see differently.
bool MeansSkipped(std::string_view name);

/// Reads every finding line of clamscan's or clamdscan's output (stdout and stderr merged). The
/// name follows the last ": " of the line, so a path holding ": " stays whole.
Findings ReadFindings(std::string_view output);

/// The verdict from ClamAV's exit status and its findings: a real signature anywhere is a virus,
/// whatever else was skipped; otherwise anything skipped, an error status, or a status 1 whose
/// finding cannot be read gives no verdict; clean only for status 0 with no finding at all.
Verdict VerdictOf(int exit_code, const Findings& findings);

/// Words a SysOp can act on for a skipped file: "the content is encrypted (NAME in PATH)",
/// "ClamAV's scan-size limit was reached in PATH", ...
std::string SkipReason(const Finding& finding);

}  // namespace kelvane::tools
