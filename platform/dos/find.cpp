/*
 * Runs DOS file searches against a host directory. A search reads the directory's names, filters
 * them by wildcard and then by attributes, and keeps the sorted matches in the search object, from
 * which Next hands out copies. The First that takes a full pattern splits off the directory, fills
 * a temporary listing and passes it to the other First.
 */
#include "platform/dos/find.h"

#include <algorithm>

#include "platform/dos/entry_attributes.h"
#include "platform/dos/host_fs.h"
#include "platform/dos/path_text.h"

namespace kelvane::dos {

namespace {

// Matches one part (name or extension) of an 8.3 specification.
bool MatchesPart(std::string_view pattern, std::string_view name) {
  std::size_t n = 0;
  for (const char p : pattern) {
    // Ends the comparison at once, so pattern characters after the star are ignored: "A*Z" matches
    // "ABC".
    if (p == '*') return true;
    if (p == '?') {
      if (n < name.size()) ++n;  // or the absence of a character at the end of the part
      continue;
    }
    if (n >= name.size() || path_text::UpperAscii(p) != path_text::UpperAscii(name[n])) {
      return false;
    }
    ++n;
  }
  return n == name.size();
}

void SplitAtLastDot(std::string_view text, std::string_view& base, std::string_view& extension) {
  // "A.B.C" splits into "A.B" and "C"; "README." and "README" both get an empty extension and so
  // compare alike.
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) {
    base = text;
    extension = {};
  } else {
    base = text.substr(0, dot);
    extension = text.substr(dot + 1);
  }
}

}  // namespace

bool MatchesDosPattern(std::string_view pattern, std::string_view name) {
  std::string_view pattern_base, pattern_extension, name_base, name_extension;
  SplitAtLastDot(pattern, pattern_base, pattern_extension);
  SplitAtLastDot(name, name_base, name_extension);
  return MatchesPart(pattern_base, name_base) && MatchesPart(pattern_extension, name_extension);
}

IoResult DirectoryListing::Read(const Dos& dos, std::string_view directory) {
  // Set before any work, so each early return reports this error whatever the cause.
  error_ = kPathNotFound;
  host_path_.clear();
  names_.clear();
  const Resolved resolved =
      dos.ResolvePath(directory.empty() ? std::string_view(".") : directory, PathUse::kExisting);
  if (resolved.error != kOk) return error_;
  if (host::Stat(resolved.host_path, host::FollowLink::kYes).type != host::EntryType::kDirectory ||
      host::ListDirectory(resolved.host_path, names_) != 0) {
    names_.clear();
    return error_;
  }
  host_path_ = resolved.host_path;
  error_ = kOk;
  return error_;
}

IoResult FindSearch::First(const Dos& dos, std::string_view pattern, std::uint8_t attr_mask,
                           SearchRec& found) {
  // The directory part runs up to the last separator, else up to a drive's colon.
  const std::size_t separator = pattern.find_last_of("\\/");
  std::size_t directory_length = 0;
  if (separator != std::string_view::npos) {
    // Keeps the separator: "C:\*.ZIP" must search "C:\", since a bare "C:" means the drive's
    // current directory.
    directory_length = separator + 1;
  } else if (pattern.size() >= 2 && pattern[1] == ':') {
    directory_length = 2;
  }
  DirectoryListing listing;
  // The result can be dropped here because the listing keeps it in error_, which the other First
  // checks.
  listing.Read(dos, pattern.substr(0, directory_length));
  return First(listing, pattern.substr(directory_length), attr_mask, found);
}

IoResult FindSearch::First(const DirectoryListing& listing, std::string_view name_pattern,
                           std::uint8_t attr_mask, SearchRec& found) {
  // Cleared before the error check, so Next after a failed First reports no more files, not old
  // entries.
  entries_.clear();
  next_ = 0;
  if (listing.error_ != kOk) return listing.error_;
  // A search for the volume label alone finds nothing: the host has none.
  if (attr_mask == kAttrVolumeId) return kNoMoreFiles;
  constexpr std::uint8_t kAskedFor = kAttrHidden | kAttrSystem | kAttrDirectory;
  for (const auto& name : listing.names_) {
    SearchRec entry;
    entry.name = path_text::UpperAscii(name);
    entry.host_name = name;
    // Tested before the Stat below, which spares a host call for each name that does not match.
    if (!MatchesDosPattern(name_pattern, entry.name)) continue;
    const host::EntryInfo info =
        host::Stat(path_text::HostChild(listing.host_path_, name), host::FollowLink::kNo);
    if (info.type == host::EntryType::kMissing) continue;  // gone since the listing
    // DOS has no FIFOs, sockets or devices; one listed as a file would be opened as one.
    if (info.type == host::EntryType::kOther) continue;
    entry.attr = EntryAttributes(info, name);
    // Every special bit the entry has must be in the mask: a hidden directory is skipped when only
    // kAttrDirectory is given.
    if ((entry.attr & kAskedFor & ~attr_mask) != 0) continue;
    entry.size = info.type == host::EntryType::kFile ? info.size_bytes : 0;
    entries_.push_back(std::move(entry));
  }
  // Host names differing only in case become equal here; the stable sort keeps them in listing
  // order.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const SearchRec& a, const SearchRec& b) { return a.name < b.name; });
  return Next(found);
}

IoResult FindSearch::Next(SearchRec& found) {
  // At the end `found` is left unchanged, and further calls return the same code.
  if (next_ >= entries_.size()) return kNoMoreFiles;
  found = entries_[next_++];
  return kOk;
}

}  // namespace kelvane::dos
