#pragma once
// Unpacking an archive into a directory with its own archiver.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scanner/core/program_runner.h"
#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Unpacks the archive at `archive_path` into `target_dir` (no trailing backslash).
/// Reports a failure and clears RunOk for an exit code. Returns how the archiver ended, or
/// nullopt when none was started (the upload is no archive, or of no kind an archiver unpacks).
std::optional<ProgramEnd> ExtractArchive(RunContext& run, std::string_view archive_path,
                                         std::string_view target_dir);

/// Where UnpackForScan unpacks: a work directory just made, or the one already in use (an
/// inner archive).
enum class UnpackInto {
  kEmptyDir,  ///< the directory must hold nothing before the archive is unpacked
  kSameDir,   ///< the directory holds what earlier unpacking left
};

/// ExtractArchive for the virus scan: the contents can be scanned only when the archiver ran to
/// its end with exit code 0 into a directory that held nothing else (kEmptyDir) and every
/// entry of `target_dir` then has a plain DOS name. Returns true then (and at once for an
/// upload that is no archive); otherwise marks the upload unverified (FailUnverified) and
/// returns false. With kEmptyDir, what the archiver placed is added to UploadMembers.
bool UnpackForScan(RunContext& run, std::string_view archive_path, std::string_view target_dir,
                   UnpackInto into);

/// Whether every entry of `dir` (hidden ones and directories included) has a plain DOS name.
/// When one has not, the upload is marked unverified (FailUnverified) and the result is false.
bool HoldsOnlyPlainNames(RunContext& run, std::string_view dir);

}  // namespace kelvane::scanner
