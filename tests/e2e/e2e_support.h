#pragma once
// Small helpers for whole-program runs: the screen log as text, real host tools for making
// archives, and the EICAR test file put together at run time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/child_process.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {

/// Every 4000-byte screen image of a KELVANE_SCREEN_LOG file as 25 text rows each (control
/// and non-ASCII characters shown as blanks, trailing blanks cut), for failure messages.
std::string ScreensAsText(const std::string& screen_log);

/// Runs the host tool `tool` (looked up in /usr/bin and /bin) with `args` in the host
/// directory `cwd`, its output on /dev/null; returns its exit status, or -1 when the tool is
/// not installed.
int RunHostTool(std::string_view tool, const std::vector<std::string>& args,
                const std::string& cwd);

/// The bytes of a host file; empty when it cannot be read.
std::string ReadHostFile(const std::string& path);

/// Writes `bytes` to a host file, replacing it; a failure when it cannot be written.
void WriteHostFile(const std::string& path, const std::string& bytes);

/// The 68-byte EICAR anti-virus test file. Assembled from pieces, so that no file of the
/// project is itself a test virus.
std::string EicarTestFile();

/// A ClamAV .hdb database line (MD5:size:name) that detects exactly EicarTestFile().
std::string EicarHdbLine();

/// A ClamAV .ndb database line that finds the bytes of EicarTestFile() at any offset of any
/// file, as real body signatures match (reported as Kelvane.Test.EICAR.Body.UNOFFICIAL).
std::string EicarBodyNdbLine();

/// Pseudo-random printable text of `size` bytes from `seed`; it packs poorly, so a damaged
/// byte near its start lands in an archive's packed data.
std::string NoisyText(std::size_t size, std::uint32_t seed);

/// The scanner as TAG's batch file starts it for C:\UP\<upload> and its DIR1, in C:\KELVANE of
/// `drive` (which has drives T: and W: too): the stand-ins on drive D: as the only DOS PATH,
/// the ClamAV database C:\KELVANE\DB\KELVANE.HDB, the screens logged to W:\SCREEN.LOG and T:
/// for the stand-ins' staging.
ChildRun ScannerWithStandIns(const TempDrive& drive, const std::string& upload);

/// What such a run left for a failure message: its log, KELVANE.ERR and every screen.
std::string StandInRunEvidence(const TempDrive& drive, const BbsTree& tree);

/// Checks that the upload `name` of `upload_dir` (host path relative to the drive, "UP") was
/// held: gone from its directory, a byte-identical copy in the start directory's HOLD (KELVANE
/// below the drive root) and a note beside it naming the upload. Returns the note's text.
std::string ExpectHeld(const TempDrive& drive, const std::string& upload_dir,
                       const std::string& name, const std::string& bytes,
                       const std::string& hold_dir = "KELVANE/HOLD");

}  // namespace kelvane::test
