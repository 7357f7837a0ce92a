#pragma once
// SCAN.EXE's verdict from ClamAV: clamscan with a database, or clamdscan against a resident
// clamd on this machine or another one. It fails closed: anything short of a real scan with
// signatures loaded is an error.

#include <string>
#include <vector>

namespace kelvane::tools {

/// The three answers the scanner knows.
enum class Verdict { kClean = 0, kInfected = 1, kFailed = 2 };

/// Scans files and directories (host paths, recursively). Which ClamAV does the work:
/// - KELVANE_CLAMD_SOCKET set: the clamd it names, a unix socket path (clamdscan --fdpass) or
///   "tcp:HOST:PORT" (clamdscan --stream, for a daemon on another machine); any other text
///   fails;
/// - otherwise KELVANE_CLAMAV_DB set: clamscan with that database file or directory;
/// - otherwise a clamd that answers on Debian's socket (LocalSocket of /etc/clamav/clamd.conf,
///   or of the file KELVANE_CLAMD_CONF names; /run/clamav/clamd.ctl when it names none);
/// - otherwise clamscan with ClamAV's default database.
/// kFailed for no paths, a path that does not exist, a missing or empty database, a database
/// of 0 signatures, a daemon that does not answer or does not detect the EICAR test file, and
/// any ClamAV error; kInfected only for a detection.
Verdict ScanForViruses(const std::vector<std::string>& paths);

/// The 68-byte EICAR anti-virus test file, put together at run time.
std::string EicarTestFile();

}  // namespace kelvane::tools
