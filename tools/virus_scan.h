#pragma once
// SCAN.EXE's verdict from ClamAV: clamscan with a database, or clamdscan against a resident
// clamd. It fails closed: anything short of a real scan with signatures loaded is an error.

#include <string>
#include <vector>

namespace kelvane::tools {

/// The three answers the scanner knows.
enum class Verdict { kClean = 0, kInfected = 1, kFailed = 2 };

/// Scans files and directories (host paths, recursively). KELVANE_CLAMD_SOCKET (a unix
/// socket) selects clamdscan; otherwise clamscan runs with KELVANE_CLAMAV_DB (a database file
/// or directory; unset: ClamAV's default). kFailed for no paths, a path that does not exist, a
/// missing or empty database, a database of 0 signatures, a daemon that does not answer or
/// does not detect the EICAR test file, and any ClamAV error; kInfected only for a detection.
Verdict ScanForViruses(const std::vector<std::string>& paths);

/// The 68-byte EICAR anti-virus test file, put together at run time.
std::string EicarTestFile();

}  // namespace kelvane::tools
