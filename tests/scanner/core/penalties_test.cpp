// The virus uploader's penalties: the bulletin entry and the lowered SL and DSL in USER.LST.

#include "scanner/core/penalties.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/tag_records.h"
#include "tests/support/log_text.h"
#include "tests/support/scanner/scanner_fixture.h"

namespace kelvane::scanner {
namespace {

using test::Trimmed;

namespace fs = std::filesystem;

// Positions of the two level bytes inside an encoded record, counted from zero. Expected files are
// patched here directly, not through EncodeUserRecord, so a level stored at a wrong position shows
// up as a difference.
constexpr std::size_t kSlOffset = 497;
constexpr std::size_t kDslOffset = 498;

// A USER.LST record whose every byte is set (so that a byte written back wrong shows), with
// the number and levels given.
std::string UserBytes(std::int16_t number, std::uint8_t sl, std::uint8_t seed) {
  std::array<std::uint8_t, kUserRecordSize> raw{};
  // The cast keeps the low eight bits: with seed 31, i = 40 gives 31 + 280 = 311, stored as 55.
  // Different seeds give records that can be told apart.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(seed + i * 7);
  UserRecord user = DecodeUserRecord(raw);
  user.UserNumber = number;
  user.SL = sl;
  user.DSL = 40;
  const auto bytes = EncodeUserRecord(user);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Shares one started run among the tests and reads back what a penalty call left in the user list,
// the log and the activity line. Tests that need other start arguments for each case build a
// ScannerFixture of their own.
class PenaltiesTest : public ::testing::Test {
 protected:
  // The log is saved after the run has started, so NewLog shows only what the test itself caused.
  // Blanking the activity line last keeps text from the start out of later comparisons.
  PenaltiesTest() : run(f.StartedRun()) {
    run.cfg.BeepChar = '!';
    run.cfg.BoardName = "The Test Board";
    run.UploadDescription = "A fine game";
    log_before = f.Log();
    RefreshActivityLine();
  }

  // Blanks columns 4 to 78 of row 21, 75 cells, which is the span ActivityLine reads.
  void RefreshActivityLine() {
    f.screen.GotoXY(4, 21);
    f.screen.Write(std::string(75, ' '));
  }
  void WriteUserList(const std::string& bytes) { f.drive.WriteFile("BBS/GFILES/USER.LST", bytes); }
  std::string UserList() const { return f.File("BBS/GFILES/USER.LST"); }
  // Relies on the log only growing: substr throws if the log has become shorter than it was at the
  // start.
  std::string NewLog() const { return f.Log().substr(log_before.size()); }
  std::string ActivityLine(int row = 21) const { return Trimmed(f.ScreenText(row, 4, 78)); }

  // Must stay declared before run, because members are initialised in declaration order and run
  // refers to a context obtained from this fixture.
  test::ScannerFixture f;
  RunContext& run;
  std::string log_before;
};

TEST_F(PenaltiesTest, LevelsChangeInTheFirstQualifyingRecordOnly) {
  struct Record {
    std::int16_t number;
    std::uint8_t sl;
  };
  // A record qualifies when its stored number is the caller's and its SL is below exempt_sl. Thus
  // 254 against 255 is lowered and 255 is not. The match goes by number and not by position:
  // caller 1 is found at index 2 when index 1 holds number 5. With an exempt level of 100 and
  // three records for caller 1 at SL 200, 20 and 20, only the middle one changes.
  struct Case {
    const char* name;
    const char* user_number;
    std::vector<Record> records;
    std::int16_t exempt_sl;
    std::uint16_t new_sl;
    std::uint16_t new_dsl;
    int changed;  // the record written back, -1 for none
    const char* levels_text;
  } cases[] = {
      {"caller below exempt", "1", {{0, 255}, {1, 50}, {2, 50}}, 255, 10, 5, 1, "10/5"},
      {"SL 254 against 255", "1", {{0, 255}, {1, 254}}, 255, 10, 5, 1, "10/5"},
      {"exempt caller", "1", {{0, 255}, {1, 255}}, 255, 10, 5, -1, ""},
      {"record found away from its place",
       "1",
       {{0, 255}, {5, 50}, {1, 50}},
       255,
       10,
       5,
       2,
       "10/5"},
      {"exempt duplicate passed over", "1", {{1, 200}, {1, 20}, {1, 20}}, 100, 10, 5, 1, "10/5"},
      {"only low bytes stored", "1", {{0, 255}, {1, 50}}, 255, 266, 0xFFFF, 1, "266/-1"},
      {"leading blanks", "  1", {{0, 255}, {1, 50}}, 255, 3, 4, 1, "3/4"},
      {"number beyond the end", "7", {{0, 255}, {1, 50}}, 255, 10, 5, -1, ""},
      {"not a number", "1x", {{0, 255}, {1, 50}}, 255, 10, 5, -1, ""},
  };
  for (const Case& c : cases) {
    test::ScannerFixture fixture;
    // The third argument is the caller's number, given as text, which is why each case needs a run
    // started anew.
    RunContext& r = fixture.StartedRun({"0", "0", c.user_number, "C:\\UP\\", "NOTES.TXT", "DIR1"});
    std::string list;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      // Each index gets its own fill pattern, so a record written back at the wrong place cannot
      // pass for the right one.
      list += UserBytes(c.records[i].number, c.records[i].sl, static_cast<std::uint8_t>(i * 31));
    }
    fixture.drive.WriteFile("BBS/GFILES/USER.LST", list);
    r.cfg.ExemptSL = c.exempt_sl;
    r.cfg.NewSL = c.new_sl;
    r.cfg.NewDSL = c.new_dsl;
    // Leaves the start directory on purpose; the check after the call expects to be in C:\UP
    // still.
    r.dos.ChangeDirectory("C:\\UP");
    const std::string log_start = fixture.Log();

    AdjustUserLevels(r);

    // Starts from the input, so a change to any byte other than the two levels fails the
    // comparison.
    std::string expected = list;
    if (c.changed >= 0) {
      const std::size_t at = static_cast<std::size_t>(c.changed) * kUserRecordSize;
      // Only the low byte fits the record: 266 is stored as 10 and 0xFFFF as 255. The log and the
      // screen still show the configured values, as 266/-1.
      expected[at + kSlOffset] = static_cast<char>(c.new_sl & 0xFF);
      expected[at + kDslOffset] = static_cast<char>(c.new_dsl & 0xFF);
    }
    EXPECT_EQ(fixture.File("BBS/GFILES/USER.LST"), expected) << c.name;
    // The literal is split after \x03 because a hex escape takes in every hex digit that follows,
    // and the 3 would become part of it.
    const std::string log_line = c.changed >= 0 ? std::string(
                                                      "\x03"
                                                      "3  Users SL/DSL has been adjusted to ") +
                                                      c.levels_text + "\r\n"
                                                : "";
    EXPECT_EQ(fixture.Log().substr(log_start.size()), log_line) << c.name;
    if (c.changed >= 0) {
      EXPECT_EQ(Trimmed(fixture.ScreenText(21, 4, 78)),
                std::string("Adjusting Users SL and DSL to ") + c.levels_text)
          << c.name;
    }
    EXPECT_EQ(r.dos.CurrentDirectory(), "C:\\UP") << c.name;
    EXPECT_EQ(fixture.ErrorFile(), "") << c.name;
  }
}

TEST_F(PenaltiesTest, LevelsSurviveEveryTruncationOfTheUserList) {
  run.cfg.NewSL = 10;
  run.cfg.NewDSL = 5;
  const std::string list = UserBytes(0, 255, 1) + UserBytes(1, 50, 2);
  // Sizes must rise: the bulletin stays on the drive once created, so the full list, the only size
  // expected to produce it, has to come last.
  for (std::size_t size = 0; size <= list.size(); ++size) {
    WriteUserList(list.substr(0, size));
    AdjustUserLevels(run);
    UpdateVirusBulletin(run);
    // A record cut off by the end of the file is never read, changed or described.
    std::string expected = list.substr(0, size);
    // The first record is number 0 with SL 255, so nothing may change until the last byte of the
    // second record is there.
    if (size == list.size()) {
      expected[kUserRecordSize + kSlOffset] = 10;
      expected[kUserRecordSize + kDslOffset] = 5;
    }
    ASSERT_EQ(UserList(), expected) << "size " << size;
    EXPECT_EQ(f.drive.Exists("KELVANE/VIRIUSER.BUL"), size == list.size()) << "size " << size;
  }
}

TEST_F(PenaltiesTest, BulletinIsCreatedWithItsHeaderThenAppended) {
  // Decoding zeros gives a blank record, so the texts and counts in the entry come from the
  // assignments below.
  UserRecord user = DecodeUserRecord(std::array<std::uint8_t, kUserRecordSize>{});
  user.UserNumber = 1;
  user.Handle = "Demo Caller";
  user.RealName = "Dee Caller";
  user.Street = "12 High St";
  user.City = "Springfield";
  user.ZipCode = "12345";
  user.SysOpComment = "new user";
  user.Phone = "555-123-4567";
  user.Calls = 300;
  user.CallsToday = 2;
  user.Uploads = 4;
  // The largest 16-bit value must print as 65535; a signed reading would show -1.
  user.Downloads = 65535;
  user.PublicPosts = 7;
  user.PrivatePosts = 8;
  user.Feedback = 0;
  user.SL = 50;
  user.DSL = 40;
  const auto bytes = EncodeUserRecord(user);
  WriteUserList(UserBytes(0, 255, 0) +
                std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  run.dos.ChangeDirectory("C:\\UP");

  UpdateVirusBulletin(run);

  const std::string header =
      "  ---------------------------------------------------------\r\n"
      "         Kelvane v6.90 Bulletin of \"Virus Uploaders\"\r\n"
      "  ---------------------------------------------------------\r\n";
  // The same 59 characters open and close each entry.
  const std::string rule(59, '=');
  const std::string entry = rule +
                            "\r\n"
                            "On Wednesday June 15,1994 NOTES.TXT\r\n"
                            "was uploaded to The Test Board by the following user.\r\n"
                            "\r\n"
                            "File Description left by the user was:\r\n"
                            "A fine game\r\n"
                            "\r\n"
                            "Handle: Demo Caller SL=50 DSL=40\r\n"
                            "Real Name: Dee Caller\r\n"
                            "Address : 12 High St,Springfield 12345\r\n"
                            "SysOp Comment: new user\r\n"
                            "Phone Number: 555-123-4567\r\n"
                            "Number of Calls: 300\r\n"
                            "Number of Calls Today: 2\r\n"
                            "Number of Uploads: 4\r\n"
                            "Number of Downloads: 65535\r\n"
                            "Total Public Posts: 7\r\n"
                            "Total Private Posts: 8\r\n"
                            "Total Feedback: 0\r\n"
                            "\r\n" +
                            rule + "\r\n";
  EXPECT_EQ(f.File("KELVANE/VIRIUSER.BUL"), header + entry);
  EXPECT_EQ(NewLog(),
            "\x03"
            "2  C:\\KELVANE\\VIRIUSER.BUL has been updated!\r\n");
  EXPECT_EQ(ActivityLine(), "Updating Bulletin, adding Demo Caller");
  EXPECT_EQ(run.dos.CurrentDirectory(), "C:\\UP");

  // Lower levels afterwards do not reach the entry already written; the next entry
  // shows them.
  run.cfg.ExemptSL = 255;
  run.cfg.NewSL = 10;
  run.cfg.NewDSL = 5;
  AdjustUserLevels(run);
  UpdateVirusBulletin(run);
  std::string second = entry;
  // The 12 is the length of "SL=50 DSL=40". Everything else in the second entry must equal the
  // first.
  second.replace(second.find("SL=50 DSL=40"), 12, "SL=10 DSL=5");
  // The header stands once, at the top: a bulletin that already exists is only appended to.
  EXPECT_EQ(f.File("KELVANE/VIRIUSER.BUL"), header + entry + second);
  EXPECT_EQ(f.ErrorFile(), "");
}

TEST_F(PenaltiesTest, TheCallersTextsReachTheBulletinWithoutControlCharacters) {
  // Every text of the record is the caller's (or TAG's): each would end the bulletin's line
  // and start a forged one, or reach the SysOp's terminal as a command.
  UserRecord user = DecodeUserRecord(std::array<std::uint8_t, kUserRecordSize>{});
  user.UserNumber = 1;
  user.Handle = "Evil\r\nHandle: Nice Guy\x1b[2J";
  user.RealName = "Real\x1b]0;PWNED\x07";
  user.Street = "St\r\n";
  user.City = "City\x7f";
  user.ZipCode = "Zip\x1a";
  // Of the control characters in these fields, 0x03 is the one expected to come through, here with
  // its digit 4, while the 0x08 at the end becomes a question mark.
  user.SysOpComment =
      "\x03"
      "4red\x08";
  user.Phone = "555\n";
  user.SL = 50;
  user.DSL = 40;
  const auto bytes = EncodeUserRecord(user);
  WriteUserList(UserBytes(0, 255, 0) +
                std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

  UpdateVirusBulletin(run);

  const std::string bulletin = f.File("KELVANE/VIRIUSER.BUL");
  const std::string from = "Handle: ";
  const std::size_t at = bulletin.find(from);
  ASSERT_NE(at, std::string::npos) << bulletin;
  // Cuts out the lines built from the record's texts. Each CR or LF has turned into its own
  // question mark, so the forged "Handle: Nice Guy" stays within the real Handle line.
  EXPECT_EQ(bulletin.substr(at, bulletin.find("Number of Calls: ") - at),
            "Handle: Evil??Handle: Nice Guy?[2J SL=50 DSL=40\r\n"
            "Real Name: Real?]0;PWNED?\r\n"
            "Address : St??,City? Zip?\r\n"
            "SysOp Comment: \x03"
            "4red?\r\n"
            "Phone Number: 555?\r\n");
  EXPECT_EQ(bulletin.find('\x1b'), std::string::npos);
  // The record itself is TAG's and stays as it was.
  EXPECT_EQ(UserList().substr(kUserRecordSize),
            std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TEST_F(PenaltiesTest, NoBulletinEntryWithoutADescribableCaller) {
  struct Case {
    const char* name;
    const char* user_number;
    std::uint8_t sl;
    // Signed, so that -1 can be given: SL 0 is then at or above the limit and the caller is
    // exempt. Taken as unsigned, the limit would be 65535 and the same caller would get an entry.
    std::int16_t exempt_sl;
    const char* why;
  } cases[] = {
      {"SL at exempt", "1", 255, 255, "caller is exempt"},
      {"SL above a negative exempt", "1", 0, -1, "caller is exempt"},
      {"not a number", "one", 50, 255, "caller not in USER.LST"},
      {"beyond the end of USER.LST", "9", 50, 255, "caller not in USER.LST"},
      {"negative number", "-1", 50, 255, "caller not in USER.LST"},
  };
  for (const Case& c : cases) {
    test::ScannerFixture fixture;
    RunContext& r = fixture.StartedRun({"0", "0", c.user_number, "C:\\UP\\", "NOTES.TXT", "DIR1"});
    // Two records only, numbers 0 and 1, so caller 9 lies beyond the end. The case's SL goes into
    // the record of caller 1.
    fixture.drive.WriteFile("BBS/GFILES/USER.LST", UserBytes(0, 255, 0) + UserBytes(1, c.sl, 1));
    r.cfg.ExemptSL = c.exempt_sl;
    const std::string log_start = fixture.Log();

    UpdateVirusBulletin(r);

    EXPECT_FALSE(fixture.drive.Exists("KELVANE/VIRIUSER.BUL")) << c.name;
    // A caller passed over leaves no trace in the log; the reason appears on the activity line
    // alone.
    EXPECT_EQ(fixture.Log().substr(log_start.size()), "") << c.name;
    EXPECT_EQ(Trimmed(fixture.ScreenText(21, 4, 78)),
              std::string("No entry in C:\\KELVANE\\VIRIUSER.BUL: ") + c.why)
        << c.name;
  }
}

TEST_F(PenaltiesTest, ABulletinThatCannotBeWrittenIsReported) {
  // The directory does not exist, so creating the file fails with DOS error 3, path not found.
  run.cfg.BulletinFile = "C:\\NOPE\\VIRIUSER.BUL";

  UpdateVirusBulletin(run);

  // Skips whatever stands in the error file before the first entry. With no entry at all, find
  // returns npos and substr throws, which fails the test too.
  EXPECT_EQ(f.ErrorFile().substr(f.ErrorFile().find("On June")),
            "On June 15,1994 the following error occured:\r\n"
            "[Error=3]  [Creating C:\\NOPE\\VIRIUSER.BUL] \r\n");
  EXPECT_EQ(ActivityLine(), "Bulletin Creation Error - C:\\NOPE\\VIRIUSER.BUL");
  EXPECT_EQ(NewLog(), "");
}

TEST_F(PenaltiesTest, AUserListThatCannotBeOpenedIsReportedByBoth) {
  // With the list gone, opening it gives DOS error 2, file not found, which both functions must
  // also leave in ScanExitCode.
  fs::remove(f.drive.HostPath("BBS/GFILES/USER.LST"));
  const std::string entry =
      "On June 15,1994 the following error occured:\r\n"
      "[Error=2]  [Error Resetting C:\\BBS\\GFILES\\USER.LST] \r\n";

  AdjustUserLevels(run);
  EXPECT_EQ(run.ScanExitCode, 2);
  EXPECT_EQ(ActivityLine(), "!!!Error resetting the C:\\BBS\\GFILES\\USER.LST");

  // Cleared so that the 2 expected next can only come from UpdateVirusBulletin.
  run.ScanExitCode = 0;
  UpdateVirusBulletin(run);
  EXPECT_EQ(run.ScanExitCode, 2);
  // The closing report replaces the error text on the activity line.
  EXPECT_EQ(ActivityLine(), "Bulletin Creation Error - C:\\KELVANE\\VIRIUSER.BUL");

  const std::string errors = f.ErrorFile();
  // Exactly one entry for each call: the bulletin error shown on the screen adds no entry of its
  // own.
  EXPECT_EQ(errors.substr(errors.find("On June")), entry + entry);
  EXPECT_FALSE(f.drive.Exists("KELVANE/VIRIUSER.BUL"));
  EXPECT_EQ(NewLog(), "");
}

}  // namespace
}  // namespace kelvane::scanner
