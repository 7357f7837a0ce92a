#pragma once
// What the virus scanner found in a run: each signature with the member it was found in, named
// as the SysOp can find it again (inside the work directory, or the upload itself).

#include <string>
#include <string_view>
#include <vector>

#include "scanner/core/run_context.h"
#include "scanner/core/tool_report.h"

namespace kelvane::scanner {

/// The member text of a finding in the upload as it was uploaded.
inline constexpr std::string_view kTheUploadItself = "the upload itself";

/// How the finding's host path is shown: kTheUploadItself for the upload's own host file; the
/// path below the work directory (DOS separators) for a member unpacked there; the DOS form of
/// any other path on a mapped drive; the host path as it is otherwise.
std::string MemberShownAs(RunContext& run, std::string_view host_path);

/// Adds every FOUND fact of a scan's report (host path, signature) to run.Findings, each
/// (member, signature) once: the nested scans look at the whole work directory again.
void RecordFindings(RunContext& run, const std::vector<ToolFact>& report);

/// "SIGNATURE in MEMBER".
std::string FindingText(const Finding& finding);

}  // namespace kelvane::scanner
