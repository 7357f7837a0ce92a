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
std::string Search(const Dos& dos, std::string_view pattern, std::uint8_t mask) {
  FindSearch search;
  SearchRec rec;
  IoResult result = search.First(dos, pattern, mask, rec);
  if (result != kOk) return "error " + std::to_string(result);
  std::string out;
  while (result == kOk) {
    if (!out.empty()) out += ' ';
    char attr[8];
    snprintf(attr, sizeof attr, ":%02X", rec.attr);
    out += rec.name + attr;
    result = search.Next(rec);
  }
  EXPECT_EQ(result, kNoMoreFiles);
  return out;
}

TEST(FindSearch, AttributeMasksAndPatterns) {
  TempDrive drive;
  drive.WriteFile("UP/File.Zip", "12345");
  drive.WriteFile("UP/OTHER.ARJ", "");
  drive.WriteFile("UP/README", "");
  drive.WriteFile("UP/RO.ZIP", "");
  fs::permissions(drive.HostPath("UP/RO.ZIP"), fs::perms::owner_write, fs::perm_options::remove);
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
  }

  FindSearch search;
  SearchRec rec;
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
  for (IoResult r = search.First(dos, "*.*", kAttrArchive, rec); r == kOk; r = search.Next(rec)) {
    EXPECT_EQ(dos.Erase(rec.name), kOk) << rec.name;
    erased.push_back(rec.name);
  }
  EXPECT_EQ(erased, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  EXPECT_EQ(Search(dos, "C:*.*", kAttrAnyFile), "error 18");
}

}  // namespace
}  // namespace kelvane::dos
