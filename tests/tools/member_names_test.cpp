// Every member that an extraction puts into the target arrives under a plain, unique DOS
// name: whatever name the archive gives it, no member is dropped, merged or replaced, none
// becomes a path or a command, and nothing outside the target changes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/stand_in_harness.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

class MemberNamesTest : public StandInTest {
 protected:
  MemberNamesTest() { drive_.MakeDir("WORK"); }

  // Name -> bytes of everything directly in WORK; a failure for anything not a regular file.
  std::map<std::string, std::string> Arrived() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : Entries(Host("WORK"))) {
      if (fs::symlink_status(Host("WORK/" + name)).type() == fs::file_type::regular) {
        files[name] = drive_.ReadFile("WORK/" + name);
      }
    }
    return files;
  }

  // Every entry of the tree outside WORK.
  std::vector<std::string> Outside() const {
    std::vector<std::string> outside;
    for (const std::string& entry : AllEntries()) {
      if (entry.rfind("C/WORK/", 0) != 0) outside.push_back(entry);
    }
    return outside;
  }
};

// A name the scanner may put into a path or a command tail as it is.
bool IsPlainDosName(const std::string& name) {
  const std::size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  if (extension.find('.') != std::string::npos) return false;
  for (char c : base + extension) {
    const bool letter_or_digit = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && std::string("_-$!#%&()@^{}~").find(c) == std::string::npos) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> Sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST_F(MemberNamesTest, HostileNamesArriveAsUniquePlainDosNames) {
  struct Member {
    std::string stored;
    std::string arrives;
  };
  const std::vector<Member> members = {
      // unzip keeps backslashes from a Unix-made archive: they must not become a path.
      {"A\\..\\..\\OTHER.ZIP", "OTHER.ZIP"},
      {"..\\E.COM", "E.COM"},
      // A leading dot would hide the file from the scanner's clean-up.
      {".E.COM", "E~1.COM"},
      // Blanks would split a command tail.
      {"Y C:\\BBS\\GFILES X.ZIP", "GFILES_X.ZIP"},
      {std::string(236, 'x') + ".zip", "XXXXXXXX.ZIP"},
      // Same name in two directories: the infected one must not be replaced by the clean one.
      {"a/GAME.EXE", "GAME.EXE"},
      {"b/GAME.EXE", "GAME~1.EXE"},
      {"...", "FILE0001"},
      {"sub/...", "FILE0002"},
      {"CON.TXT", "_CON.TXT"},
      {"lower case.txt", "LOWER_CA.TXT"},
      {"trail.com. ", "TRAIL.COM"},
      {"read.me.first.txt", "READ_ME_.TXT"},
  };
  std::vector<ZipMember> zip;
  std::vector<std::string> expected_names;
  std::vector<std::string> expected_bytes;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string bytes = "member " + std::to_string(i) + " " + members[i].stored + "\r\n";
    zip.push_back({members[i].stored, bytes});
    expected_names.push_back(members[i].arrives);
    expected_bytes.push_back(bytes);
  }
  drive_.WriteFile("UP/HOSTILE.ZIP", MakeStoredZip(zip));
  drive_.WriteFile("OTHER.ZIP", "another caller's upload");
  const std::vector<std::string> before = Outside();

  EXPECT_EQ(RunStandIn("PKUNZIP.EXE", " -O C:\\UP\\HOSTILE.ZIP C:\\WORK"), 0);

  const std::map<std::string, std::string> arrived = Arrived();
  std::vector<std::string> names;
  std::vector<std::string> bytes;
  for (const auto& [name, data] : arrived) {
    EXPECT_TRUE(IsPlainDosName(name)) << name;
    names.push_back(name);
    bytes.push_back(data);
  }
  EXPECT_EQ(names, Sorted(expected_names));
  EXPECT_EQ(Entries(Host("WORK")).size(), arrived.size()) << "something not a regular file";
  // Every member's bytes arrived, none twice, none lost.
  EXPECT_EQ(Sorted(bytes), Sorted(expected_bytes));
  for (const Member& m : members) {
    SCOPED_TRACE(m.stored);
    auto found = arrived.find(m.arrives);
    ASSERT_NE(found, arrived.end());
    EXPECT_NE(found->second.find(m.stored), std::string::npos);
  }
  EXPECT_EQ(Outside(), before);
  EXPECT_EQ(drive_.ReadFile("OTHER.ZIP"), "another caller's upload");
}

TEST_F(MemberNamesTest, NothingInTheTargetIsReplacedOrWrittenThrough) {
  // The target already holds a file and a link to a file outside it, under names that members
  // of the archive bear too (in another case).
  drive_.WriteFile("WORK/GAME.EXE", "infected, found earlier");
  drive_.WriteFile("OUTSIDE.TXT", "the SysOp's file");
  fs::create_symlink("../OUTSIDE.TXT", Host("WORK/E.COM"));
  drive_.WriteFile("UP/NEW.ZIP", MakeStoredZip({{"game.exe", "clean, from the archive"},
                                                {"E.COM", "overwrite"}}));
  const std::vector<std::string> before = Outside();

  EXPECT_EQ(RunStandIn("PKUNZIP.EXE", " -O C:\\UP\\NEW.ZIP C:\\WORK"), 0);

  EXPECT_EQ(drive_.ReadFile("WORK/GAME.EXE"), "infected, found earlier");
  EXPECT_EQ(drive_.ReadFile("WORK/GAME~1.EXE"), "clean, from the archive");
  EXPECT_EQ(drive_.ReadFile("WORK/E~1.COM"), "overwrite");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Host("WORK/E.COM"))));
  EXPECT_EQ(drive_.ReadFile("OUTSIDE.TXT"), "the SysOp's file");
  EXPECT_EQ(Entries(Host("WORK")),
            (std::vector<std::string>{"E.COM", "E~1.COM", "GAME.EXE", "GAME~1.EXE"}));
  EXPECT_EQ(Outside(), before);
}

TEST_F(MemberNamesTest, AZipMemberStoredTwiceUnderOnePathGivesNoVerdict) {
  // unzip would let the second replace the first (another unpacker keeps the first); no member
  // may be lost without a word.
  drive_.WriteFile("UP/TWICE.ZIP", MakeStoredZip({{"GAMES/GAME.EXE", "the infected one"},
                                                  {"GAMES/GAME.EXE", "the clean one"}}));
  const std::vector<std::string> before = Outside();
  EXPECT_EQ(RunStandIn("PKUNZIP.EXE", " -O C:\\UP\\TWICE.ZIP C:\\WORK") >> 8, 2);
  EXPECT_TRUE(Entries(Host("WORK")).empty());
  EXPECT_EQ(Outside(), before);
}

TEST_F(MemberNamesTest, SameNamedMembersOfRealArchivesAllArrive) {
  drive_.MakeDir("SRC/A");
  drive_.MakeDir("SRC/B");
  drive_.WriteFile("SRC/A/GAME.EXE", "the infected one\r\n");
  drive_.WriteFile("SRC/B/GAME.EXE", "the clean one\r\n");
  struct Case {
    const char* packer;
    const char* pack_args;
    const char* archive;
    const char* program;
    const char* tail;
  };
  const Case cases[] = {
      {"zip", "-q ", "UP/GAME.ZIP", "PKUNZIP.EXE", " -O C:\\UP\\GAME.ZIP C:\\WORK"},
      {"arj", "a -y ", "UP/GAME.ARJ", "ARJ.EXE", " e -y C:\\UP\\GAME.ARJ C:\\WORK\\"},
      {"jlha", "a ", "UP/GAME.LZH", "LHA.EXE", " e C:\\UP\\GAME.LZH C:\\WORK\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packer);
    ASSERT_EQ(
        RunHost(c.packer, std::string(c.pack_args) + Host(c.archive) + " A/GAME.EXE B/GAME.EXE",
                Host("SRC")),
        0);
    const std::vector<std::string> before = Outside();
    EXPECT_EQ(RunStandIn(c.program, c.tail), 0);
    const std::map<std::string, std::string> expected = {{"GAME.EXE", "the infected one\r\n"},
                                                         {"GAME~1.EXE", "the clean one\r\n"}};
    EXPECT_EQ(Arrived(), expected);
    EXPECT_EQ(Outside(), before);
    fs::remove_all(Host("WORK"));
    drive_.MakeDir("WORK");
  }
}

}  // namespace
}  // namespace kelvane::test
