#pragma once
// The archive work of the stand-ins, done by Debian's real archivers. Every path is a host
// path; every function answers only "sound" or "not".

#include <cstddef>
#include <string>
#include <vector>

namespace kelvane::tools {

/// The archive families the stand-ins serve (ICE is LZH with lh1 members).
enum class Format { kZip, kLzh, kArc, kPak, kZoo, kArj };

/// Tests an archive with the format's own testers; true only when it is sound, false (reported
/// as damage) only when a tester documents its status as damage in the data. Anything else
/// gives no verdict (NoAnswer): an archive that two unpackers could read differently, encrypted
/// content, a status that says nothing about the data. The tool reads the archive under a name
/// of its kind in a private directory, whatever the upload's own name. Testers known
/// to pass garbage are backed by a second tester or by a look at the header.
bool TestArchive(Format format, const std::string& archive);

/// Unpacks a sound archive into `target_dir` through a private staging directory (see
/// ExtractGuarded): only regular files arrive, without their paths. False when the archive is
/// damaged, the tool fails or the unpacked data grows past the limit.
bool ExtractArchive(Format format, const std::string& archive, const std::string& target_dir);

/// Packs `files` (regular files of one directory) into a new archive at `archive`. The archive
/// is built beside its final place, tested and compared member by member with `files`, and
/// only then moved there; a bad result is removed and an old file of that name is kept. ZIP,
/// LZH and ARJ only.
bool PackArchive(Format format, const std::string& archive, const std::vector<std::string>& files);

/// Replaces the archive comment of an ARJ archive by the contents of `comment_file`.
bool CommentArj(const std::string& archive, const std::string& comment_file);

/// True when `bytes` begins with a well-formed chain of ARC/PAK member headers that ends with
/// an end marker inside the data. `max_method` receives the highest compression method seen,
/// `chain_end` the offset just after the end marker.
bool ArcHeadersOk(const std::string& bytes, int& max_method, std::size_t& chain_end);

}  // namespace kelvane::tools
