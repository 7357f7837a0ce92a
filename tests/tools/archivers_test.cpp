// The archiver stand-ins against archives made by the real packers (and, for ZOO and ICE,
// the committed samples): test, extract, damage, truncation, garbage, packing and comments.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "tests/tools/stand_in_harness.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

// The members every made archive holds: a name without a dot, a large noisy text (where the
// damage goes) and a binary file.
const std::map<std::string, std::string>& Members() {
  static const std::map<std::string, std::string> members = {
      {"BIG.TXT", NoisyText(40000, 7)},
      {"NOEXT", "no extension\r\n"},
      {"DATA.BIN", std::string("\x00\x01\xFF\x1A\r\n", 6) + NoisyText(300, 3)},
  };
  return members;
}

struct FormatCase {
  const char* label;
  const char* extension;
  const char* program;        // stand-in DOS name
  const char* test_switch;    // " -t " and the like: the tail before the archive path
  const char* extract_head;   // the tail before the archive path
  const char* extract_slash;  // "" or "\\" after the target
  // Makes "C:\UP\GOOD.<ext>" with the real packer (or copies the committed sample); returns
  // the member names to expect.
  std::function<std::vector<std::string>(StandInTest&)> make;
};

std::vector<std::string> MakeWith(StandInTest& t, const std::string& tool, const std::string& head,
                                  const std::string& ext, bool absolute_members) {
  const std::string w = t.Host("SRC");
  t.drive_.MakeDir("SRC");
  std::string tail = head + " " + t.Host("UP/GOOD." + ext);
  std::vector<std::string> names;
  for (const auto& [name, data] : Members()) {
    t.drive_.WriteFile("SRC/" + name, data);
    tail += " " + (absolute_members ? w + "/" + name : name);
    names.push_back(name);
  }
  EXPECT_EQ(t.RunHost(tool, tail, w), 0) << tool << tail;
  return names;
}

std::vector<std::string> CopySample(StandInTest& t, const std::string& sample,
                                    const std::string& ext) {
  fs::copy_file(std::string(KELVANE_SOURCE_DIR) + "/tests/fixtures/archives/" + sample,
                t.Host("UP/GOOD." + ext));
  fs::permissions(t.Host("UP/GOOD." + ext), fs::perms::owner_write, fs::perm_options::add);
  return {};
}

const std::vector<FormatCase>& Formats() {
  static const std::vector<FormatCase> formats = {
      {"ZIP", "ZIP", "PKUNZIP.EXE", " -t ", " -O ", "",
       [](StandInTest& t) { return MakeWith(t, "zip", "-q -j", "ZIP", true); }},
      {"ARJ", "ARJ", "ARJ.EXE", " t ", " e -y ", "\\",
       [](StandInTest& t) { return MakeWith(t, "arj", "a -e -y", "ARJ", true); }},
      {"LZH", "LZH", "LHA.EXE", " t ", " e ", "\\",
       [](StandInTest& t) { return MakeWith(t, "jlha", "a", "LZH", false); }},
      {"ARC", "ARC", "PKXARC.COM", " -t ", " -r ", "",
       [](StandInTest& t) { return MakeWith(t, "arc", "a", "ARC", false); }},
      // An ARC archive is a valid PAK archive.
      {"PAK", "PAK", "PAK.EXE", " t ", " e /WA ", "",
       [](StandInTest& t) { return MakeWith(t, "arc", "a", "PAK", false); }},
      {"ICE", "ICE", "LHA.EXE", " t ", " e ", "\\",
       [](StandInTest& t) { return CopySample(t, "GOOD.ICE", "ICE"); }},
      {"ZOO", "ZOO", "ZOO.EXE", " -t ", " -extract ", "",
       [](StandInTest& t) { return CopySample(t, "GOOD.ZOO", "ZOO"); }},
  };
  return formats;
}

class ArchiverTest : public StandInTest {
 protected:
  int Test(const FormatCase& f, const std::string& name) {
    return RunStandIn(f.program, std::string(f.test_switch) + "C:\\UP\\" + name);
  }
  int Extract(const FormatCase& f, const std::string& name) {
    return RunStandIn(
        f.program, std::string(f.extract_head) + "C:\\UP\\" + name + " C:\\WORK" + f.extract_slash);
  }
  std::vector<std::string> Work() { return Entries(Host("WORK")); }
  void Damage(const std::string& from, const std::string& to) {
    std::string bytes = drive_.ReadFile("UP/" + from);
    for (std::size_t i = 0; i < 4; ++i) bytes[bytes.size() / 2 + i] ^= 0x5A;
    drive_.WriteFile("UP/" + to, bytes);
  }
};

TEST_F(ArchiverTest, SoundArchiveTestsAndExtractsWithItsMembers) {
  for (const FormatCase& f : Formats()) {
    SCOPED_TRACE(f.label);
    drive_.MakeDir("WORK");
    drive_.Dos().ChangeDirectory("C:\\UP");
    std::vector<std::string> names = f.make(*this);
    const std::string good = std::string("GOOD.") + f.extension;
    EXPECT_EQ(Test(f, good), 0);
    EXPECT_EQ(Extract(f, good), 0);
    std::vector<std::string> work = Work();
    if (names.empty()) {
      EXPECT_FALSE(work.empty());  // the committed samples: their members arrived
    } else {
      // Some DOS-made archives come out in lower case; the scanner's DOS layer does not mind.
      std::map<std::string, std::string> by_upper;
      for (const std::string& file : work) {
        std::string upper = file;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        by_upper[upper] = drive_.ReadFile("WORK/" + file);
      }
      ASSERT_EQ(by_upper.size(), Members().size());
      for (const auto& [name, data] : Members()) {
        EXPECT_EQ(by_upper[name], data) << name;
      }
    }
    // No staging directory is left in TMPDIR.
    EXPECT_TRUE(Entries(drive_.Root('D')).empty());
    drive_.Dos().ChangeDirectory("C:\\");
    fs::remove_all(Host("UP"));
    fs::remove_all(Host("WORK"));
    fs::remove_all(Host("SRC"));
    drive_.MakeDir("UP");
  }
}

TEST_F(ArchiverTest, DamagedTruncatedEmptyAndGarbageArchivesFail) {
  for (const FormatCase& f : Formats()) {
    SCOPED_TRACE(f.label);
    drive_.MakeDir("WORK");
    f.make(*this);
    const std::string ext = f.extension;
    const std::string good = drive_.ReadFile("UP/GOOD." + ext);
    if (ext == "ZOO" || ext == "ICE") {
      fs::copy_file(std::string(KELVANE_SOURCE_DIR) + "/tests/fixtures/archives/DAMAGED." + ext,
                    Host("UP/DAMAGED." + ext));
    } else {
      Damage("GOOD." + ext, "DAMAGED." + ext);
    }
    drive_.WriteFile("UP/TRUNC." + ext, good.substr(0, good.size() / 2));
    drive_.WriteFile("UP/EMPTY." + ext, "");
    drive_.WriteFile("UP/JUNK." + ext, "This is not an archive at all.\r\n" + NoisyText(500, 9));
    for (const char* name : {"DAMAGED.", "TRUNC.", "EMPTY.", "JUNK."}) {
      const std::string file = name + ext;
      // Damage is a verdict: exit 1, never an abnormal end (which means "no answer").
      EXPECT_EQ(Test(f, file), 1) << file << " passed the test or gave no answer";
      EXPECT_NE(Extract(f, file), 0) << file << " extracted";
      EXPECT_TRUE(Work().empty()) << file << " left files in the target";
    }
    fs::remove_all(Host("UP"));
    fs::remove_all(Host("WORK"));
    fs::remove_all(Host("SRC"));
    drive_.MakeDir("UP");
  }
}

// lsar (unar 1.10.1) fails some sound -lh5- archives that lhasa and 7zz read back exactly (about
// one noisy text in six packed by jlha). Such an archive is sound, never damaged; damaged LZH
// archives still fail (above).
TEST_F(ArchiverTest, ASoundLzhThatLsarAloneFailsIsSound) {
  const FormatCase& lzh = Formats()[2];
  drive_.MakeDir("SRC");
  drive_.MakeDir("WORK");
  std::string text;
  for (std::uint32_t seed = 1; seed <= 64 && text.empty(); ++seed) {
    fs::remove(Host("UP/GOOD.LZH"));
    drive_.WriteFile("SRC/README.TXT", NoisyText(4000, seed));
    ASSERT_EQ(RunHost("jlha", "a " + Host("UP/GOOD.LZH") + " README.TXT", Host("SRC")), 0);
    if (RunHost("lsar", "-t " + Host("UP/GOOD.LZH"), Host("SRC")) != 0) {
      text = drive_.ReadFile("SRC/README.TXT");
    }
  }
  if (text.empty()) GTEST_SKIP() << "this lsar reads every such archive: nothing to decide";
  drive_.Dos().ChangeDirectory("C:\\UP");
  EXPECT_EQ(Test(lzh, "GOOD.LZH"), 0);
  EXPECT_EQ(Extract(lzh, "GOOD.LZH"), 0);
  ASSERT_EQ(Work().size(), 1u);
  EXPECT_EQ(drive_.ReadFile("WORK/" + Work()[0]), text);
  drive_.Dos().ChangeDirectory("C:\\");
}

TEST_F(ArchiverTest, PackThenTestRoundTrips) {
  struct PackCase {
    const char* label;
    const char* program;
    const char* head;  // before the new archive's path
    const char* tester;
    const char* tester_args;
  };
  const PackCase cases[] = {
      {"ZIP", "PKZIP.EXE", "", "unzip", "-tq"},
      {"ARJ", "ARJ.EXE", " a -e -y ", "arj", "t"},
      {"LZH", "LHA.EXE", " a ", "lsar", "-t"},
  };
  drive_.MakeDir("W");
  for (const auto& [name, data] : Members()) drive_.WriteFile("W/" + name, data);
  drive_.Dos().ChangeDirectory("C:\\UP");
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string archive = std::string("NEW.") + c.label;
    EXPECT_EQ(RunStandIn(c.program, std::string(c.head) + "C:\\UP\\" + archive + " C:\\W\\*.*"), 0);
    EXPECT_EQ(
        RunHost(c.tester, std::string(c.tester_args) + " " + Host("UP/" + archive), Host("UP")), 0);
    // Nothing but the archive is left beside it.
    EXPECT_EQ(Entries(Host("UP")), std::vector<std::string>{archive});
    fs::remove_all(Host("UP"));
    drive_.MakeDir("UP");
  }
  // Packing an empty directory fails and leaves no archive.
  drive_.MakeDir("EMPTY");
  for (const PackCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_NE(
        RunStandIn(c.program, std::string(c.head) + "C:\\UP\\NONE." + c.label + " C:\\EMPTY\\*.*"),
        0);
  }
  EXPECT_TRUE(Entries(Host("UP")).empty());
}

// The ARJ main header: id, size, then the basic header whose first byte is its own size;
// the archive name and the comment follow it, each NUL-terminated.
std::string ArjComment(const std::string& archive) {
  if (archive.size() < 8 || archive.compare(0, 2, "\x60\xEA") != 0) return "<not ARJ>";
  const std::size_t basic = 4;
  const std::size_t first_size = static_cast<unsigned char>(archive[basic]);
  std::size_t name_end = archive.find('\0', basic + first_size);
  std::size_t comment_end = archive.find('\0', name_end + 1);
  return archive.substr(name_end + 1, comment_end - name_end - 1);
}

// The ZIP end record's comment: the last "PK\5\6" and its length field.
std::string ZipComment(const std::string& archive) {
  std::size_t at = archive.rfind("PK\x05\x06");
  if (at == std::string::npos || at + 22 > archive.size()) return "<no end record>";
  const std::size_t length = static_cast<unsigned char>(archive[at + 20]) |
                             static_cast<unsigned char>(archive[at + 21]) << 8;
  if (at + 22 + length != archive.size()) return "<bad comment length>";
  return archive.substr(at + 22, length);
}

TEST_F(ArchiverTest, CommentsAreStoredByteForByte) {
  // CR LF lines, a line holding only ".", high CP437 bytes: what zip -z from stdin would mangle.
  const std::string comment = "\xC9\xCD\xCD\xBB Kelvane BBS \xB3\r\n.\r\nCall 555-0199\r\n";
  drive_.WriteFile("UP/BBS_AD.TXT", comment);
  drive_.MakeDir("SRC");
  drive_.WriteFile("SRC/A.TXT", "some text\n");
  ASSERT_EQ(RunHost("zip", "-q -j " + Host("UP/GAME.ZIP") + " " + Host("SRC/A.TXT"), Host("")), 0);
  ASSERT_EQ(RunHost("arj", "a -e -y " + Host("UP/GAME.ARJ") + " " + Host("SRC/A.TXT"), Host("")),
            0);

  EXPECT_EQ(RunStandIn("ARJ.EXE", "c  C:\\UP\\GAME.ARJ -zC:\\UP\\BBS_AD.TXT"), 0);
  EXPECT_EQ(ArjComment(drive_.ReadFile("UP/GAME.ARJ")), comment);
  EXPECT_EQ(RunHost("arj", "t " + Host("UP/GAME.ARJ"), Host("")), 0);

  EXPECT_EQ(RunStandIn("ZN.EXE", "-zC:\\UP\\BBS_AD.TXT C:\\UP\\GAME.ZIP"), 0);
  EXPECT_EQ(ZipComment(drive_.ReadFile("UP/GAME.ZIP")), comment);
  EXPECT_EQ(RunHost("unzip", "-tq " + Host("UP/GAME.ZIP"), Host("")), 0);

  // A second, shorter comment replaces the first one entirely.
  drive_.WriteFile("UP/SHORT.TXT", "x\r\n");
  EXPECT_EQ(RunStandIn("ZN.EXE", "-zC:\\UP\\SHORT.TXT C:\\UP\\GAME.ZIP"), 0);
  EXPECT_EQ(ZipComment(drive_.ReadFile("UP/GAME.ZIP")), "x\r\n");
  EXPECT_EQ(RunHost("unzip", "-tq " + Host("UP/GAME.ZIP"), Host("")), 0);

  // Not a ZIP, or no comment file named: failure, and the file is left as it was.
  const std::string junk = "not a zip file at all";
  drive_.WriteFile("UP/JUNK.ZIP", junk);
  EXPECT_NE(RunStandIn("ZN.EXE", "-zC:\\UP\\BBS_AD.TXT C:\\UP\\JUNK.ZIP"), 0);
  EXPECT_EQ(drive_.ReadFile("UP/JUNK.ZIP"), junk);
  EXPECT_NE(RunStandIn("ZN.EXE", "C:\\UP\\GAME.ZIP"), 0);
}

}  // namespace
}  // namespace kelvane::test
