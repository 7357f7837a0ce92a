// The archive kind of a file name.

#include "scanner/core/archive_kind.h"

#include <gtest/gtest.h>

namespace kelvane::scanner {
namespace {

TEST(ArchiveKindTest, KindOfNamesAndPaths) {
  struct Case {
    const char* name;
    std::uint8_t kind;
  } cases[] = {
      {"FILE.ZIP", kKindZip},
      {"FILE.PAK", kKindPak},
      {"FILE.ARC", kKindArc},
      {"FILE.LZH", kKindLzh},
      {"FILE.ICE", kKindLzh},
      {"FILE.ARJ", kKindArj},
      {"FILE.ZOO", kKindZoo},
      {"PIC.GIF", kKindGif},
      {"NOTES.TXT", kKindOther},
      {"NOEXT", kKindOther},
      {"", kKindOther},
      // Case-sensitive: a lower-case extension is no archive.
      {"file.zip", kKindOther},
      {"FILE.Zip", kKindOther},
      // The text may stand anywhere in the name, and the last text in the test order wins.
      {"A.ZIPPED", kKindZip},
      {"A.ZIP.ARJ", kKindZip},
      {"A.ARJ.GIF", kKindGif},
      {"A.ARC.ICE", kKindLzh},
      {"A.ICE.ARC", kKindLzh},
      {"A.PAK.ZOO", kKindPak},
      // Only the bare name counts, not the directories before it.
      {"C:\\UP.ZIP\\NOTES.TXT", kKindOther},
      {"C:\\UP\\SUB.ARJ\\FILE.LZH", kKindLzh},
      {"C:\\UP\\FILE.ZIP", kKindZip},
      {"C:\\UP\\", kKindOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArchiveKind(c.name), c.kind) << c.name;
  }
}

}  // namespace
}  // namespace kelvane::scanner
