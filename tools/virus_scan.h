#pragma once
// SCAN.EXE's verdict from ClamAV: clamscan with a database, or clamdscan against a resident
// clamd on this machine or another one. It fails closed: anything short of a whole scan with
// signatures loaded, or anything ClamAV skipped, is no verdict.

#include <string>
#include <vector>

#include "tools/process.h"

namespace kelvane::tools {

/// The three answers the scanner knows.
enum class Verdict { kClean = 0, kInfected = 1, kFailed = 2 };

/// Scans files and directories (host paths, recursively). Which ClamAV does the work:
/// - KELVANE_CLAMD_SOCKET set: the clamd it names, a unix socket path (clamdscan --fdpass) or
///   "tcp:HOST:PORT" (clamdscan --stream, for a daemon on another machine); or several such,
///   separated by commas: the first, in DaemonOrder, that answers and passes its probes (one that
///   fails is passed over by later scans for kPassOverTime), none of them giving no verdict; any
///   other text gives no verdict;
/// - otherwise KELVANE_CLAMAV_DB set: clamscan with that database file or directory;
/// - otherwise a clamd that answers on Debian's socket (LocalSocket of /etc/clamav/clamd.conf,
///   or of the file KELVANE_CLAMD_CONF names; /run/clamav/clamd.ctl when it names none);
/// - otherwise clamscan with ClamAV's default database.
/// kInfected for a real signature anywhere. kFailed (no verdict) for no paths, a path that does
/// not exist, a missing database or one of 0 signatures, a daemon that does not answer or fails
/// its probes (EICAR, EICAR past the recursion limit, EICAR encrypted), anything ClamAV skipped
/// or read only in part, and any ClamAV error. kClean only when none of these happened. Every
/// real finding, the scanner that scanned and each reason for no verdict go to the report file
/// (KELVANE_TOOL_REPORT); the reasons also to stderr. A ClamAV that gives no answer at all
/// (not started, killed, out of time) is reported and rethrown as NoAnswer.
Verdict ScanForViruses(const std::vector<std::string>& paths);

/// Ends the scan without a verdict for `reason` (words a SysOp can act on): reported in the
/// report file and on stderr. Returns kFailed.
Verdict NoScanVerdict(const std::string& reason);

/// What a clamdscan run that scanned the daemon's `probes` before the `targets` says about the
/// targets alone: its lines about the probes dropped, and the status clamdscan would have
/// given for the rest (1 for a finding; else 2 for any line that is not "TARGET...: OK", an
/// error or a warning, for a target no line names, or for clamdscan's own status 2; else 0). A
/// call's own status is 1 as soon as a probe is found, which would hide such an error.
ToolResult WithoutProbes(const ToolResult& result, const std::vector<std::string>& probes,
                         const std::vector<std::string>& targets);

/// The 68-byte EICAR anti-virus test file, put together at run time.
std::string EicarTestFile();

}  // namespace kelvane::tools
