/*
 * Turns the FOUND facts of a scan report into the run's list of findings, naming files as the
 * SysOp knows them. RecordFindings passes each host path through MemberShownAs, then compares the
 * shown name and signature with those already in run.Findings. FindingText later makes a finding
 * into one line of a hold note.
 */
#include "scanner/core/findings.h"

#include <algorithm>

namespace kelvane::scanner {
namespace {

constexpr std::string_view kFoundKind = "FOUND";

std::string HostPathOf(RunContext& run, std::string_view dos_path) {
  const dos::Resolved resolved = run.dos.ResolvePath(dos_path, dos::PathUse::kExisting);
  return resolved.error == dos::kOk ? resolved.host_path : std::string();
}

std::string WithBackslashes(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

}  // namespace

std::string MemberShownAs(RunContext& run, std::string_view host_path) {
  const std::string upload = HostPathOf(run, run.UploadPath());
  if (!upload.empty() && host_path == upload) return std::string(kTheUploadItself);
  std::string work_dir = HostPathOf(run, run.cfg.WorkDir.str());
  if (!work_dir.empty()) {
    // The closing slash keeps a neighbour apart: with /w/work as the work directory, /w/work2/a
    // must not count as a member of it.
    if (work_dir.back() != '/') work_dir += '/';
    if (host_path.size() > work_dir.size() && host_path.substr(0, work_dir.size()) == work_dir) {
      return WithBackslashes(std::string(host_path.substr(work_dir.size())));
    }
  }
  if (std::optional<std::string> dos_form = run.dos.Drives().DosFormOf(host_path)) {
    return *dos_form;
  }
  return std::string(host_path);
}

void RecordFindings(RunContext& run, const std::vector<ToolFact>& report) {
  for (const ToolFact& fact : report) {
    // Both fields are read below, so a FOUND fact with fewer than two is skipped.
    if (fact.kind != kFoundKind || fact.fields.size() < 2) continue;
    Finding finding{MemberShownAs(run, fact.fields[0]), fact.fields[1]};
    const bool known =
        std::any_of(run.Findings.begin(), run.Findings.end(), [&](const Finding& seen) {
          return seen.member == finding.member && seen.signature == finding.signature;
        });
    if (!known) run.Findings.push_back(std::move(finding));
  }
}

std::string FindingText(const Finding& finding) {
  return finding.signature + " in " + finding.member;
}

}  // namespace kelvane::scanner
