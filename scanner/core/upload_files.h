#pragma once
// Operations on the upload's files (size, free space, copy, quarantine copy, wipe), the
// plain-name test, and the list files beside the scanner; used by the checks and the
// transforms alike.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scanner/core/run_context.h"

namespace kelvane::scanner {

/// Whether anything (a file, a directory, a link) answers to `path`: a name that is taken.
bool EntryExists(const RunContext& run, std::string_view path);

/// The lines of the list file `name` in StartDir (each cut to 255 characters, case kept), or
/// nullopt when it cannot be opened.
std::optional<std::vector<std::string>> ReadListFile(RunContext& run, std::string_view name);

/// True for a name that may go into a path or a command tail as one file of one directory: a
/// base of 1 to 8 and an optional extension of 1 to 3 characters, each a letter, digit or one
/// of $ % - _ @ ~ ! # & ^ ( ) { }. No drive, separator, blank, quote, control character,
/// wildcard or second dot; no leading dot; never "." or "..".
bool IsPlainDosName(std::string_view name);

/// The file's size in bytes, all 64 bits of it; 0 when it cannot be opened (missing, or no
/// regular file).
std::int64_t FileSizeOf(RunContext& run, std::string_view path);

/// The drive number whose free space ShortOfSpace measures for `path`: its first letter A to N
/// (either case) gives 1 to 14; any other first character, or none, gives 0 (the current drive).
int SpaceDriveNumber(std::string_view path);

/// True when `free_bytes` is not more than `factor` times `size_bytes`, computed exactly
/// whatever the sizes (no product that could overflow, no rounding); a negative free figure
/// (unknown) is always short.
bool SpaceIsShort(std::int64_t free_bytes, std::int64_t size_bytes, std::uint16_t factor);

/// True when the free space of the file system holding the path (of its drive,
/// SpaceDriveNumber, when the path cannot be resolved) is not more than factor times its size
/// (FileSizeOf). The current directory is the same afterwards.
bool ShortOfSpace(RunContext& run, std::string_view path, std::uint16_t factor);

/// Copies a file in 4096-byte blocks into a new file: an existing destination is never replaced
/// (several nodes quarantine into one directory) and a copy never reads and writes one file.
/// True when the copy is complete (same size as the source). A source that cannot be opened,
/// a destination that exists or cannot be created, a source and destination that are one file
/// (another spelling, a link), and a short copy get an error-file entry naming both paths; a
/// short copy is erased.
bool CopyFile(RunContext& run, std::string_view source, std::string_view destination);
/// The path in quarantine directory `dir` for an upload called `name`: dir\name when no entry
/// of that name, nor of its note's name (kHoldNoteExtension added), is there, otherwise the
/// first such free one of NAME.001 .. NAME.999 (DOS 8.3, the base name kept). Only looks;
/// CopyToQuarantine takes the name exclusively.
std::string QuarantinePath(RunContext& run, std::string_view dir, std::string_view name);
/// Copies the upload into quarantine directory `dir` under `destination` (from QuarantinePath),
/// or under the next free name when another node took that one meanwhile (logged, and
/// `destination` updated). Refused, with an error-file entry, when `dir` is the upload
/// directory itself under any spelling. True when a complete copy exists.
bool CopyToQuarantine(RunContext& run, std::string_view dir, std::string& destination);
/// Logs that the upload stays where it is because its copy to `destination` is not complete,
/// so that the log never claims a move that did not happen.
void LogUploadKept(RunContext& run, std::string_view destination);
/// Empties and erases a file; ScanExitCode := 0 when it was erased, an error-file entry when
/// the erase failed. Silent when it cannot be opened. A file that has more than one host name
/// (a hard link elsewhere) is neither emptied nor erased: an error-file entry with 5 and the
/// path, as for a failed erase. A symbolic link is erased itself; its target is never cut.
void WipeFile(RunContext& run, std::string_view path);

}  // namespace kelvane::scanner
