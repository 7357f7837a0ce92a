#pragma once
// The one test that decides whether a name taken from an upload may become part of a path or
// a command tail.

#include <string_view>

namespace kelvane::scanner {

/// Whether `name` is a plain DOS file name: a base of 1 to 8 and an optional extension of 1 to
/// 3 characters, each a letter, a digit or one of "$%-_@~!#&^(){}", joined by one dot. Such a
/// name cannot be split at a blank, climb out of a directory, name a drive, hide behind a
/// leading dot or carry a control character. Returns false for everything else, "." and ".."
/// included.
bool IsPlainDosName(std::string_view name);

}  // namespace kelvane::scanner
