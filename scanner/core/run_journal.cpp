/*
 * Builds one line from the run's flags, findings and paths and hands it to the system log. The
 * verdict word and the severity test the flags gravest first, so an infected upload that is also
 * unverified reads "virus" at warning level. The upload's presence is looked up while the line is
 * built, so the call belongs after its last move or deletion.
 */
#include "scanner/core/run_journal.h"
#include "scanner/core/upload_files.h"

#include <optional>
#include <string>

#include "platform/host/syslog_line.h"
#include "scanner/core/findings.h"

namespace kelvane::scanner {
namespace {

std::string WhereItWent(RunContext& run) {
  const bool in_area = EntryExists(run, run.UploadPath());
  if (!run.SavedCopyPath.empty()) {
    // With neither flag set, a saved copy is taken to be a held one.
    const std::string place = run.VirusFound       ? "VirusDir "
                              : run.ArchiveDamaged ? "BadCrcDir "
                                                   : "the hold directory ";
    if (in_area) {
      return "copied to " + place + run.SavedCopyPath + ", still in " + run.UploadDir.str();
    }
    return "moved to " + place + run.SavedCopyPath;
  }
  if (in_area) return "stays in " + run.UploadDir.str();
  return "no longer in " + run.UploadDir.str();
}

host::LogSeverity SeverityOf(const RunContext& run) {
  if (run.VirusFound) return host::LogSeverity::kWarning;
  if (run.ArchiveDamaged || run.Unverified) return host::LogSeverity::kNotice;
  return host::LogSeverity::kInfo;
}

}  // namespace

std::string RunVerdictWord(const RunContext& run) {
  if (run.VirusFound) return "virus";
  if (run.ArchiveDamaged) return "damaged";
  if (run.Unverified) return "unverified";
  // Tested after Unverified, because a clean scan alone does not make the upload clean.
  if (run.ScanFinishedClean) return "clean";
  return "not scanned";
}

std::string JournalLineText(RunContext& run, int exit_code) {
  std::string text = "upload " + run.UploadPath() + ", user " + run.UserNumberText.str() + ": " +
                     RunVerdictWord(run);
  for (std::size_t i = 0; i < run.Findings.size(); ++i) {
    // Findings A and B give ", found A, B"; an empty list adds nothing.
    text += (i == 0 ? ", found " : ", ") + FindingText(run.Findings[i]);
  }
  text += "; " + WhereItWent(run) + "; exit code " + std::to_string(exit_code);
  return text;
}

void WriteJournalLine(RunContext& run, int exit_code) {
  // An unset variable reads as empty, so the line is sent unless the value is exactly "0".
  if (run.env.Get("KELVANE_SYSLOG").value_or("") == "0") return;
  const std::string socket =
      run.env.Get("KELVANE_SYSLOG_SOCKET").value_or(std::string(host::kSystemLogSocket));
  // A variable that is set but empty also falls back to the system socket.
  host::SendSyslogLine(socket.empty() ? host::kSystemLogSocket : socket, host::LogFacility::kUser,
                       SeverityOf(run), kJournalIdent, JournalLineText(run, exit_code));
}

}  // namespace kelvane::scanner
