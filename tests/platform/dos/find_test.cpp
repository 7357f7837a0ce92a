/*
 * Runs DOS-style file searches over a temporary drive and compares each outcome as one flat
 * string. The two Search overloads differ in their source: one has FindSearch read the directory
 * itself, the other gives it a DirectoryListing read beforehand. Both pass the result of First to
 * Found, which calls Next until the search ends. The table sends each pattern down both paths, so
 * the two must agree. The other tests erase or create files during a search or after a listing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/find.h"
#include "tests/support/temp_drive.h"

namespace kelvane::dos {
namespace {

namespace fs = std::filesystem;
using test::TempDrive;

// Every name a search finds, in order, "name:attr-hex" joined by blanks; or "error N".
std::string Found(FindSearch& search, IoResult result, SearchRec& rec) {
  // When First fails nothing more is asked of the search and rec is not read, so a table row can
  // expect the bare code, such as "error 18".
  if (result != kOk) return "error " + std::to_string(result);
  std::string out;
  while (result == kOk) {
    if (!out.empty()) out += ' ';
    char attr[8];
    snprintf(attr, sizeof attr, ":%02X", rec.attr);
    out += rec.name + attr;
    result = search.Next(rec);
  }
  // A search that found something has to end with kNoMoreFiles. Any other code would also stop the
  // loop, and without this check it would pass for a complete, shorter list.
  EXPECT_EQ(result, kNoMoreFiles);
  return out;
}

std::string Search(const Dos& dos, std::string_view pattern, std::uint8_t mask) {
  FindSearch search;
  SearchRec rec;
  const IoResult result = search.First(dos, pattern, mask, rec);
  return Found(search, result, rec);
}

std::string Search(const DirectoryListing& listing, std::string_view name_pattern,
                   std::uint8_t mask) {
  FindSearch search;
  SearchRec rec;
  const IoResult result = search.First(listing, name_pattern, mask, rec);
  return Found(search, result, rec);
}

TEST(FindSearch, AttributeMasksAndPatterns) {
  TempDrive drive;
  // The host name is in mixed case and the search reports FILE.ZIP. Its five bytes are the size
  // checked at the end of the test.
  drive.WriteFile("UP/File.Zip", "12345");
  drive.WriteFile("UP/OTHER.ARJ", "");
  drive.WriteFile("UP/README", "");
  drive.WriteFile("UP/RO.ZIP", "");
  // A file its owner cannot write is reported read-only, which adds 01 to the archive bit 20 and
  // gives RO.ZIP:21.
  fs::permissions(drive.HostPath("UP/RO.ZIP"), fs::perms::owner_write, fs::perm_options::remove);
  // The leading dot alone makes the file hidden: 20 plus 02 gives 22, and only masks with the
  // hidden bit bring it up.
  drive.WriteFile("UP/.hide.zip", "");
  drive.MakeDir("UP/SUB.ZIP");
  drive.MakeDir("EMPTY");
  const Dos& dos = drive.Dos();
  struct Case {
    std::string_view pattern;
    std::uint8_t mask;
    std::string_view expected;
  };
  const Case cases[] = {
      {"UP\\*.ZIP", kAttrArchive, "FILE.ZIP:20 RO.ZIP:21"},
      {"UP\\*.ZIP", 0, "FILE.ZIP:20 RO.ZIP:21"},  // normal files are always found
      {"UP\\*.ZIP", kAttrHidden, ".HIDE.ZIP:22 FILE.ZIP:20 RO.ZIP:21"},
      {"UP\\*.ZIP", kAttrDirectory, "FILE.ZIP:20 RO.ZIP:21 SUB.ZIP:10"},
      {"C:\\UP\\*.*", kAttrAnyFile,
       ".HIDE.ZIP:22 FILE.ZIP:20 OTHER.ARJ:20 README:20 RO.ZIP:21 SUB.ZIP:10"},
      {"up/*", kAttrArchive, "README:20"},
      {"UP\\file.zip", kAttrArchive, "FILE.ZIP:20"},
      {"UP\\*.*", kAttrVolumeId, "error 18"},  // the host has no volume label
      {"UP\\*.EXE", kAttrAnyFile, "error 18"},
      {"EMPTY\\*.*", kAttrAnyFile, "error 18"},
      {"NOPE\\*.*", kAttrAnyFile, "error 3"},
      {"UP\\README\\*.*", kAttrAnyFile, "error 3"},
      {"E:\\*.*", kAttrAnyFile, "error 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Search(dos, c.pattern, c.mask), c.expected)
        << "pattern " << c.pattern << " mask " << int{c.mask};
    // The same search over a listing of its directory taken first.
    const std::size_t separator = c.pattern.find_last_of("\\/");
    DirectoryListing listing;
    // The result is left unchecked because the listing must carry a failure on to its searches:
    // NOPE is expected to give "error 3" below just as it does above.
    listing.Read(dos, c.pattern.substr(0, separator + 1));
    EXPECT_EQ(Search(listing, c.pattern.substr(separator + 1), c.mask), c.expected)
        << "listing, pattern " << c.pattern << " mask " << int{c.mask};
  }

  FindSearch search;
  SearchRec rec;
  // The upper-case name without wildcards has to find the host's File.Zip.
  ASSERT_EQ(search.First(dos, "UP\\FILE.ZIP", kAttrArchive, rec), kOk);
  EXPECT_EQ(rec.size, 5);
}

TEST(FindSearch, RelativeToTheCurrentDirectoryAndStableWhileFilesAreErased) {
  TempDrive drive;
  for (const char* name : {"UP/A.TXT", "UP/B.TXT", "UP/C.TXT"}) drive.WriteFile(name, "x");
  Dos& dos = drive.Dos();
  ASSERT_EQ(dos.ChangeDirectory("C:\\UP"), kOk);
  FindSearch search;
  SearchRec rec;
  std::vector<std::string> erased;
  // Each file is erased before Next is called, so the search must neither skip a name nor stop
  // early when its directory shrinks under it.
  for (IoResult r = search.First(dos, "*.*", kAttrArchive, rec); r == kOk; r = search.Next(rec)) {
    // rec.name has no directory, so this erase also depends on the change to C:\UP above.
    EXPECT_EQ(dos.Erase(rec.name), kOk) << rec.name;
    erased.push_back(rec.name);
  }
  EXPECT_EQ(erased, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  // A drive without a backslash means that drive's current directory, which is empty by now. The
  // root would have matched, since it still holds UP.
  EXPECT_EQ(Search(dos, "C:*.*", kAttrAnyFile), "error 18");
}

// One listing serves several name patterns; each search still looks at what it matches, so an
// entry erased since the listing is not reported, while one made since is seen only by a new
// listing.
TEST(FindSearch, OneListingForSeveralNamePatterns) {
  TempDrive drive;
  for (const char* name : {"WORK/b.zip", "WORK/A.ZIP", "WORK/C.ARJ", "WORK/GONE.LZH"}) {
    drive.WriteFile(name, "x");
  }
  Dos& dos = drive.Dos();
  DirectoryListing listing;
  ASSERT_EQ(listing.Read(dos, "C:\\WORK"), kOk);
  // Erased and created after the listing was read: the next three searches must miss GONE.LZH and
  // not yet see NEW.ZIP.
  EXPECT_EQ(dos.Erase("C:\\WORK\\GONE.LZH"), kOk);
  drive.WriteFile("WORK/NEW.ZIP", "x");
  EXPECT_EQ(Search(listing, "*.ZIP", kAttrArchive), "A.ZIP:20 B.ZIP:20");
  EXPECT_EQ(Search(listing, "*.ARJ", kAttrArchive), "C.ARJ:20");
  EXPECT_EQ(Search(listing, "*.LZH", kAttrArchive), "error 18");
  // Reading again replaces the old entries, and the trailing backslash makes no difference to the
  // directory meant.
  ASSERT_EQ(listing.Read(dos, "C:\\WORK\\"), kOk);
  EXPECT_EQ(Search(listing, "*.ZIP", kAttrArchive), "A.ZIP:20 B.ZIP:20 NEW.ZIP:20");

  ASSERT_EQ(dos.ChangeDirectory("C:\\WORK"), kOk);
  // An empty directory name stands for the current directory.
  ASSERT_EQ(listing.Read(dos, ""), kOk);
  EXPECT_EQ(Search(listing, "*.ARJ", kAttrArchive), "C.ARJ:20");
  // A failed read must not leave the entries of WORK behind: the search after it reports the path
  // error instead of C.ARJ.
  EXPECT_EQ(listing.Read(dos, "C:\\NOPE"), kPathNotFound);
  EXPECT_EQ(Search(listing, "*.*", kAttrAnyFile), "error 3");
}

}  // namespace
}  // namespace kelvane::dos
