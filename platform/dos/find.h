#pragma once
// DOS find first / find next over a directory, and the 8.3 wildcard matcher behind them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/attributes.h"
#include "platform/dos/dos.h"
#include "platform/dos/errors.h"

namespace kelvane::dos {

/// One entry found by a directory search.
struct SearchRec {
  std::string name;  ///< the entry's name, upper-cased (a-z only)
  /// The name as the host spells it. Opening, erasing or reading the entry by this name finds
  /// it at once, where the upper-cased name of a mixed-case entry would read the directory.
  std::string host_name;
  std::uint8_t attr = 0;  ///< its DOS attributes (see attributes.h)
  std::int64_t size = 0;  ///< size in bytes (0 for a directory)
};

/// Whether `name` matches the DOS file specification `pattern`. Both are split at their last
/// dot into name and extension, which are compared apart and without regard to case (a-z);
/// "?" matches one character or the absence of one at the end of its part; "*" matches the
/// rest of its part. A pattern without a dot has an empty extension: "*" matches only names
/// without an extension, "*.*" matches every name.
bool MatchesDosPattern(std::string_view pattern, std::string_view name);

/// A directory's names taken once, for several searches with different name patterns while
/// the directory is known to be unchanged; each search still looks at the entries it matches
/// when it starts.
class DirectoryListing {
 public:
  /// Takes the names of `directory` (a DOS path: "C:\UP\WORK", "C:\UP\WORK\", "D:", "";
  /// the empty path and a bare drive name the current directory). Returns 0, or 3 when the
  /// directory does not exist, cannot be read or the drive is not mapped.
  IoResult Read(const Dos& dos, std::string_view directory);

 private:
  friend class FindSearch;
  IoResult error_ = kPathNotFound;
  std::string host_path_;
  std::vector<std::string> names_;
};

/// A directory search in progress (DOS's DTA). The entries are taken when the search starts
/// and handed out in name order, so changes to the directory during the search (erasing the
/// files found, say) do not disturb it.
class FindSearch {
 public:
  /// FindFirst: searches the directory of `pattern` ("DIR\*.ZIP", "*.*", "C:\UP\X.ZIP";
  /// relative to the current directory of its drive) for names matching its last component.
  /// Normal, read-only and archive entries are always found; hidden, system and directory
  /// entries only when `attr_mask` has their bit; "." and ".." are never reported; a symbolic
  /// link is reported as an archive entry of its own (size 0), never as its target; a FIFO, socket
  /// or device is never reported. Returns 0 with the first entry in `found`, 18 when nothing
  /// matches in an existing directory, 3 when the directory does not exist (or the drive is not
  /// mapped).
  IoResult First(const Dos& dos, std::string_view pattern, std::uint8_t attr_mask,
                 SearchRec& found);

  /// FindFirst over the names of a listing already taken: the same search as First with the
  /// listing's directory and `name_pattern` (a name with wildcards, no directory). Returns 0,
  /// 18, or 3 when the listing could not be taken.
  IoResult First(const DirectoryListing& listing, std::string_view name_pattern,
                 std::uint8_t attr_mask, SearchRec& found);

  /// FindNext: the next matching entry. Returns 0, or 18 when there are no more.
  IoResult Next(SearchRec& found);

 private:
  std::vector<SearchRec> entries_;
  std::size_t next_ = 0;
};

}  // namespace kelvane::dos
