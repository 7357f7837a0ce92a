// The ZIP layout walk on archives made byte by byte, each showing one way in which the central
// directory and the local headers could be read differently; and what the tools' statuses mean.

#include "tools/zip_structure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tool_status.h"

namespace kelvane::tools {
namespace {

// Archives are described as a Layout, turned into bytes by Build and handed by Walk to
// ReadZipStructure, whose shape, reason and entries the tests compare with what each layout should
// give. Every number in an archive goes through Put, so a test controls each header field. Build
// keeps both views of a member, its local header and its directory entry, from one Member, and a
// test makes them disagree through the layout's options or by altering the finished bytes. The
// status test at the end builds no archive: it checks MeaningOfStatus against a table.
void Put(std::string& out, std::uint64_t value, int width) {
  // Low byte first, as ZIP stores its numbers: 45 in width 2 becomes 2D 00. Bytes above the width
  // are dropped silently, so the caller picks a width that holds the value.
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The tests fill this by position, so the order of the fields matters: {"B.TXT", "bbbb", true,
// true} sets descriptor and zip64. A new field belongs at the end.
struct Member {
  std::string name = {};
  std::string data = {};
  bool descriptor = false;      // sizes in a data descriptor after the data
  bool zip64 = false;           // sizes and offset in ZIP64 extra fields
  std::string local_name = {};  // empty: the same as name
  int method = 0;
  bool encrypted = false;
};

// A stored ZIP written the way real packers lay it out. `listed` false leaves a member's local
// header out of the central directory.
struct Layout {
  std::string prefix = {};
  std::vector<Member> members = {};
  // May be shorter than members: a member without an entry here is listed, so an empty vector
  // lists them all.
  std::vector<bool> listed = {};
  std::string between = {};   // bytes after the first member's data
  std::string trailing = {};  // bytes after the end record
  bool zip64_end = false;
};

// Directory entries gather in a string of their own while the local headers and data go straight
// to the output. The directory can thus follow the last member although each entry is made right
// after its member.
std::string Build(const Layout& layout) {
  std::string out = layout.prefix;
  std::string directory;
  std::size_t listed_count = 0;
  for (std::size_t i = 0; i < layout.members.size(); ++i) {
    const Member& m = layout.members[i];
    // Counts from the start of the prefix, so the offsets of an archive behind a stub come out
    // already adjusted.
    const std::uint64_t offset = out.size();
    const std::uint32_t crc = 0x12345678;  // the walk never checks data
    const std::string& local_name = m.local_name.empty() ? m.name : m.local_name;
    const unsigned flags = (m.descriptor ? 8u : 0u) | (m.encrypted ? 1u : 0u);
    std::string extra;
    // Extra field 1 is ZIP64's. Its 16 bytes are the two sizes, which are equal because the data
    // is stored; the directory's copy has 24, with the offset added.
    if (m.zip64) {
      Put(extra, 1, 2);
      Put(extra, 16, 2);
      Put(extra, m.data.size(), 8);
      Put(extra, m.data.size(), 8);
    }
    out += "PK\x03\x04";
    Put(out, 45, 2);
    Put(out, flags, 2);
    Put(out, static_cast<std::uint64_t>(m.method), 2);
    Put(out, 0, 4);
    Put(out, m.descriptor ? 0 : crc, 4);
    // ZIP64 wins over the descriptor: a member with both gets FFFFFFFF here, its real sizes in the
    // extra field, and 8-byte sizes in the descriptor.
    const std::uint64_t size32 = m.zip64 ? 0xFFFFFFFF : (m.descriptor ? 0 : m.data.size());
    Put(out, size32, 4);
    Put(out, size32, 4);
    Put(out, local_name.size(), 2);
    Put(out, extra.size(), 2);
    out += local_name + extra + m.data;
    if (m.descriptor) {
      out += "PK\x07\x08";
      Put(out, crc, 4);
      Put(out, m.data.size(), m.zip64 ? 8 : 4);
      Put(out, m.data.size(), m.zip64 ? 8 : 4);
    }
    if (i == 0) out += layout.between;
    // Comes after the local header and data are written, so an unlisted member is still in the
    // file and only its directory entry and its count are missing.
    if (i < layout.listed.size() && !layout.listed[i]) continue;
    ++listed_count;
    std::string central_extra;
    if (m.zip64) {
      Put(central_extra, 1, 2);
      Put(central_extra, 24, 2);
      Put(central_extra, m.data.size(), 8);
      Put(central_extra, m.data.size(), 8);
      Put(central_extra, offset, 8);
    }
    directory += "PK\x01\x02";
    Put(directory, 45, 2);
    Put(directory, 45, 2);
    Put(directory, flags, 2);
    Put(directory, static_cast<std::uint64_t>(m.method), 2);
    Put(directory, 0, 4);
    // The directory has the real CRC and sizes even for a member whose local header leaves them 0
    // for the descriptor.
    Put(directory, crc, 4);
    Put(directory, m.zip64 ? 0xFFFFFFFF : m.data.size(), 4);
    Put(directory, m.zip64 ? 0xFFFFFFFF : m.data.size(), 4);
    Put(directory, m.name.size(), 2);
    Put(directory, central_extra.size(), 2);
    Put(directory, 0, 2);
    Put(directory, 0, 2);
    Put(directory, 0, 2);
    Put(directory, 0, 4);
    Put(directory, m.zip64 ? 0xFFFFFFFF : offset, 4);
    directory += m.name + central_extra;
  }
  const std::uint64_t directory_at = out.size();
  out += directory;
  // The record's length field leaves out its own first 12 bytes: 2 + 2 + 4 + 4 + 4 * 8 = 44. The
  // locator after it needs the record's position, so that is taken before the record is written.
  if (layout.zip64_end) {
    const std::uint64_t record_at = out.size();
    out += "PK\x06\x06";
    Put(out, 44, 8);
    Put(out, 45, 2);
    Put(out, 45, 2);
    Put(out, 0, 4);
    Put(out, 0, 4);
    Put(out, listed_count, 8);
    Put(out, listed_count, 8);
    Put(out, directory.size(), 8);
    Put(out, directory_at, 8);
    out += "PK\x06\x07";
    Put(out, 0, 4);
    Put(out, record_at, 8);
    Put(out, 1, 4);
  }
  out += "PK\x05\x06";
  Put(out, 0, 4);
  // FFFF and FFFFFFFF in the old end record send a reader to the ZIP64 record for the real values.
  Put(out, layout.zip64_end ? 0xFFFF : listed_count, 2);
  Put(out, layout.zip64_end ? 0xFFFF : listed_count, 2);
  Put(out, layout.zip64_end ? 0xFFFFFFFF : directory.size(), 4);
  Put(out, layout.zip64_end ? 0xFFFFFFFF : directory_at, 4);
  // The length of "comment" alone, so trailing bytes lie outside what the end record accounts for.
  Put(out, 7, 2);
  out += "comment" + layout.trailing;
  return out;
}

ZipStructure Walk(const std::string& bytes) {
  return ReadZipStructure(StringSource(bytes));
}

const Member kGame{"GAME.EXE", "MZ the game"};
const Member kReadme{"README.TXT", "read me\r\n"};

TEST(ZipStructureTest, LayoutsThatEveryReaderReadsAlikePass) {
  const std::string stub = "MZ" + std::string(300, '\x90');
  struct Case {
    const char* label;
    Layout layout;
  };
  const Case cases[] = {
      {"plain", {"", {kGame, kReadme}}},
      {"self-extractor stub, offsets adjusted", {stub, {kGame, kReadme}}},
      {"data descriptors", {"", {{"A.TXT", "aaa", true}, {"B.TXT", "bbbb", true}}}},
      {"ZIP64 sizes, offsets and end record",
       {"", {{"A.TXT", "aaa", false, true}, {"B.TXT", "bbbb", true, true}}, {}, "", "", true}},
      {"no members", {"", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ZipStructure walked = Walk(Build(c.layout));
    EXPECT_EQ(walked.shape, ZipShape::kConsistent) << walked.reason;
    EXPECT_EQ(walked.entries.size(), c.layout.members.size());
    EXPECT_EQ(walked.prefix_bytes, c.layout.prefix.size());
  }
}

TEST(ZipStructureTest, LayoutsThatTwoReadersCouldReadDifferentlyAreAmbiguous) {
  const Member hidden{"EVIL.EXE", "hidden from the directory"};
  Member renamed = kGame;
  renamed.local_name = "OTHER.EXE";
  struct Case {
    const char* label;
    std::string bytes;
  };
  std::string overlap = Build({"", {kGame, kReadme}});
  {
    // The second directory entry points at the first local header.
    const std::size_t second = overlap.rfind("PK\x01\x02");
    // The local header's offset is the last fixed field, 42 bytes into a directory entry. With no
    // prefix the first local header is at 0, so README.TXT's entry now leads to GAME.EXE.
    overlap.replace(second + 42, 4, std::string(4, '\0'));
  }
  // In the last case the stub is put before a finished archive, so its offsets stay 7 bytes short;
  // a stub given as the layout's prefix would be counted in them.
  const Case cases[] = {
      {"hidden local header between entries",
       Build({"", {kGame, hidden, kReadme}, {true, false, true}})},
      {"hidden local header first", Build({"", {hidden, kGame}, {false, true}})},
      {"bytes between entries", Build({"", {kGame, kReadme}, {}, "junk"})},
      {"bytes after the end record", Build({"", {kGame}, {}, "", "trailing"})},
      {"local name differs", Build({"", {renamed}})},
      {"overlapping entries", overlap},
      {"stub without adjusted offsets", "MZ stub" + Build({"", {kGame}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ZipStructure walked = Walk(c.bytes);
    EXPECT_EQ(walked.shape, ZipShape::kAmbiguous) << walked.reason;
    EXPECT_FALSE(walked.reason.empty());
  }
}

TEST(ZipStructureTest, EncryptionAndMethodsAreSeenAndBrokenFilesLeftToTheTool) {
  Member encrypted = kGame;
  encrypted.encrypted = true;
  Member lzma = kReadme;
  // Only the method number changes and the data stays stored, which is enough because the walk
  // does not unpack it.
  lzma.method = 14;
  const ZipStructure walked = Walk(Build({"", {encrypted, lzma}}));
  // Must stop the test on failure, since the lines below index the entries.
  ASSERT_EQ(walked.shape, ZipShape::kConsistent) << walked.reason;
  EXPECT_TRUE(walked.entries[0].encrypted);
  EXPECT_FALSE(walked.entries[1].encrypted);
  EXPECT_FALSE(UnzipReadsMethod(walked.entries[1].method));
  EXPECT_TRUE(UnzipReadsMethod(8));

  const std::string good = Build({"", {kGame}});
  // The whole archive has 132 bytes, 49 of them the local header, name and data. The half ends at
  // 66, inside the directory entry, so no end record is left.
  for (const std::string& broken :
       {std::string(), std::string("not a zip at all"), good.substr(0, good.size() / 2)}) {
    EXPECT_EQ(Walk(broken).shape, ZipShape::kUnreadable);
  }
  // No cut of a ZIP makes the walk read outside it or crash.
  for (std::size_t cut = 0; cut < good.size(); ++cut) Walk(good.substr(0, cut));
}

TEST(ToolStatusTest, OnlyDocumentedDamageIsDamage) {
  using M = StatusMeaning;
  struct Case {
    Tester tester;
    int status;
    const char* output;
    M meaning;
  };
  // One number means different things by tool: 2 is damage from unzip but no verdict from arj. For
  // 7zz the status 2 is not enough, and the output tells a CRC failure from a wrong password.
  const Case cases[] = {
      {Tester::kUnzip, 0, "", M::kSound},
      {Tester::kUnzip, 2, "", M::kDamaged},
      {Tester::kUnzip, 3, "", M::kDamaged},
      {Tester::kUnzip, 9, "", M::kDamaged},
      {Tester::kUnzip, 51, "", M::kDamaged},
      {Tester::kUnzip, 1, "", M::kNoVerdict},
      {Tester::kUnzip, 5, "", M::kNoVerdict},
      {Tester::kUnzip, 81, "", M::kNoVerdict},
      {Tester::kUnzip, 82, "", M::kNoVerdict},
      {Tester::kUnzip, 127, "", M::kNoVerdict},
      {Tester::kArj, 3, "", M::kDamaged},
      {Tester::kArj, 9, "", M::kDamaged},
      {Tester::kArj, 1, "", M::kNoVerdict},
      {Tester::kArj, 2, "", M::kNoVerdict},
      {Tester::kArj, 6, "", M::kNoVerdict},
      {Tester::kArj, 127, "", M::kNoVerdict},
      {Tester::kSevenZip, 2, "ERROR: CRC Failed : A.TXT", M::kDamaged},
      {Tester::kSevenZip, 2, "ERROR: Wrong password : A.TXT", M::kNoVerdict},
      {Tester::kSevenZip, 2, "cannot open the file", M::kNoVerdict},
      {Tester::kSevenZip, 1, "", M::kNoVerdict},
      {Tester::kLsar, 1, "", M::kDamaged},
      {Tester::kLsar, 127, "", M::kNoVerdict},
      {Tester::kNomarch, 1, "", M::kDamaged},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeaningOfStatus(c.tester, c.status, c.output), c.meaning)
        << static_cast<int>(c.tester) << " status " << c.status;
  }
}

}  // namespace
}  // namespace kelvane::tools
