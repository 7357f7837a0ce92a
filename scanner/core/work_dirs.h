#pragma once
// The upload check and the work directories of the scanner.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Ends the process with exit code 2 when the upload is missing; otherwise classifies it
/// (UploadNotArchive, UploadIsGif).
void CheckUpload(RunContext& run);
/// A name as DOS reads it: upper case, its trailing dots and blanks ignored (host entries that
/// fold alike are one name to DOS).
std::string DosFolded(std::string_view name);
/// How long a run waits for a work directory that another live run holds (several nodes share
/// one upload area), and how often it looks again. Counted on the run's clock.
inline constexpr std::uint64_t kWorkDirWaitMs = 10 * 60 * 1000;
inline constexpr std::uint32_t kWorkDirPollMs = 250;

/// Creates a directory for the scanner's use. A work directory is made, marked and held by
/// this run alone: a leftover of a run that is gone is emptied and made anew; one held by a
/// live run is waited for (at most kWorkDirWaitMs, with a message on the activity line); one
/// without our mark (the SysOp's) is left untouched and reported. When the work directory
/// cannot be had, a run without a verdict is marked unverified (FailUnverified); otherwise
/// RunOk is cleared. The quarantine directories (BadCrcDir, VirusDir) are only made when
/// missing, never held.
void CreateWorkDir(RunContext& run, std::string_view dir);
/// Whether this run made and holds the work directory `dir`.
bool HoldsWorkDir(RunContext& run, std::string_view dir);
/// The names in `dir` besides the mark of a hold: hidden entries and directories included. A
/// directory that cannot be listed gives its own path as its one entry, so that it never
/// passes for an empty one.
std::vector<std::string> WorkDirEntries(const RunContext& run, std::string_view dir);
/// Empties a work directory this run holds of its files and removes it; nothing for any other
/// directory (missing, held by another run, or not made by us).
void RemoveWorkDir(RunContext& run, std::string_view dir);

}  // namespace kelvane::scanner
