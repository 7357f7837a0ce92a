#pragma once
// The ZIP archive comment, written straight into the end record: zip -z would turn CR LF
// into CR CR LF and stop at a line holding ".".

#include <string>

namespace kelvane::tools {

/// Replaces the archive comment of the ZIP file at `archive` by `comment`, byte for byte.
/// False (file unchanged) when no end-of-central-directory record is found, the comment is
/// longer than 65535 bytes or holds the end record's signature (which would mislead every
/// later reader), or the file cannot be rewritten.
bool SetZipComment(const std::string& archive, const std::string& comment);

}  // namespace kelvane::tools
