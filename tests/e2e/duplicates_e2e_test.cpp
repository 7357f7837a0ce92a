// Duplicates by content: real build/kelvn690 runs with KELVANE_DUPES=hold over a board whose
// SCAN.EXE passes everything, uploading the same bytes under other names, in other areas, by
// two nodes at once, after the first copy left its area and over a damaged index; and
// --check --json asking the index. Each refusal is read where the SysOp and the caller meet it:
// the hold directory and its note, TRASHCAN.FIL, the log and the caller's line.

#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/check_support.h"
#include "tests/e2e/child_process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/log_text.h"
#include "tests/support/scripted_programs.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {
namespace {

namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;

const std::string kTrashCan = "BBS/GFILES/TRASHCAN.FIL";
const std::string kIndex = "KELVANE/KELVANE.IDX";
// The default TrashcanText as TRASHCAN.FIL holds it ("^" Ctrl-C, "~" BEL), and as a caller
// without ANSI sees it: the beep kept, the colours left out.
const std::string kTrashLine =
    "\x07\x03"
    "3Sorry but file already exists here\x03"
    "9!";
const std::string kCallerTold = "\x07Sorry but file already exists here!\r\n";
const std::string kRefusedLog = " has the same contents as ";

// What differs between two trees, as "removed:", "changed:" and "added:" lines, leaving out the
// index and its WAL files, whose bytes are SQLite's.
std::vector<std::string> Changes(const Tree& before, const Tree& after) {
  const auto index_file = [](const std::string& path) {
    return path.starts_with("KELVANE/KELVANE.IDX");
  };
  std::vector<std::string> out;
  for (const auto& [path, bytes] : before) {
    if (index_file(path)) continue;
    const auto found = after.find(path);
    if (found == after.end()) {
      out.push_back("removed: " + path);
    } else if (found->second != bytes) {
      out.push_back("changed: " + path);
    }
  }
  for (const auto& [path, bytes] : after) {
    if (!index_file(path) && !before.contains(path)) out.push_back("added: " + path);
  }
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += "  " + line + "\n";
  return all;
}

class DuplicatesTest : public ::testing::Test {
 protected:
  DuplicatesTest() : tree(drive.Root()) {
    for (const char* name :
         {"NOTES   .TXT", "COPY    .TXT", "THIRD   .TXT", "OLD     .TXT", "NEW     .TXT"}) {
      tree.dir_entries.push_back({name, "An upload", 1});
    }
    for (int round = 0; round < kRounds; ++round) {
      for (const char* area : {"A", "B"}) {
        tree.dir_entries.push_back({"R" + std::to_string(round) + area + "     .TXT", "Race", 1});
      }
    }
    tree.Write();
    tree.WriteFile(kTrashCan, "");
    // A moment of scanning, so that two nodes started together look at the index together.
    programs.Install("SCAN.EXE", 0, "sleep 0.2\n");
    drive.MakeDir("TMP");
  }

  static constexpr int kRounds = 4;

  std::vector<std::string> Env(const std::vector<std::string>& extra) const {
    std::vector<std::string> env = {"KELVANE_DRIVES=" + drive.DrivesSpec(),
                                    std::string("KELVANE_PATH=") + ScriptedPrograms::kDosPath,
                                    "PATH=/usr/bin:/bin", "TMPDIR=" + drive.HostPath("TMP")};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // The scanner for C:\<area>\<upload>, in C:\KELVANE; a remote caller on `caller_fd` when set.
  ChildRun Node(const std::string& area, const std::string& upload,
                const std::vector<std::string>& extra = {"KELVANE_DUPES=hold"},
                int caller_fd = -1) const {
    std::vector<std::string> env = Env(extra);
    if (caller_fd >= 0) env.push_back("KELVANE_COM1=fd:0");
    return ChildRun{KELVANE_BUILD_DIR "/kelvn690",
                    {caller_fd >= 0 ? "2400" : "0", "1", "1", "C:\\" + area + "\\", upload, "DIR1"},
                    env,
                    drive.HostPath("KELVANE"),
                    caller_fd};
  }

  int Upload(const std::string& area, const std::string& name, const std::string& bytes,
             const std::vector<std::string>& extra = {"KELVANE_DUPES=hold"}) {
    drive.WriteFile(area + "/" + name, bytes);
    return RunChild(Node(area, name, extra));
  }

  // An upload with a caller on the line: its exit code, and what the caller received.
  int UploadWithCaller(const std::string& area, const std::string& name, const std::string& bytes,
                       std::string& received) {
    drive.WriteFile(area + "/" + name, bytes);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    std::atomic<bool> done{false};
    std::thread reader([&] {
      for (;;) {
        pollfd p{pair[1], POLLIN, 0};
        const int ready = ::poll(&p, 1, 20);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
          if (done) return;
          continue;
        }
        char chunk[512];
        const ssize_t n = ::read(pair[1], chunk, sizeof chunk);
        if (n <= 0) return;
        received.append(chunk, static_cast<std::size_t>(n));
      }
    });
    const int code = RunChild(Node(area, name, {"KELVANE_DUPES=hold"}, pair[0]));
    ::close(pair[0]);
    done = true;
    reader.join();
    ::close(pair[1]);
    return code;
  }

  void MakeArea(const std::string& area) const {
    drive.MakeDir(area);
    fs::copy_file(drive.HostPath("UP/DIR1"), drive.HostPath(area + "/DIR1"),
                  fs::copy_options::overwrite_existing);
  }

  std::string Log() const { return tree.ReadFile("BBS/GFILES/SYSOP.LOG"); }
  std::string Evidence() const {
    return "SYSOP.LOG:\n" + Log() + "\nKELVANE.ERR:\n" + tree.ReadFile("KELVANE/KELVANE.ERR");
  }

  TempDrive drive;
  BbsTree tree;
  ScriptedPrograms programs{drive};
};

// The same bytes under a second name: the first upload stays and is recorded; the second is
// held with a note naming the first, its name goes to TRASHCAN.FIL with the SysOp's text, the
// caller is told, and nothing else of the tree changes.
TEST_F(DuplicatesTest, TheSameBytesUnderAnotherNameAreHeldAndTheCallerIsTold) {
  const std::string bytes = NoisyText(3000, 1);
  ASSERT_EQ(Upload("UP", "NOTES.TXT", bytes), 0) << Evidence();
  EXPECT_EQ(drive.ReadFile("UP/NOTES.TXT"), bytes);
  EXPECT_TRUE(drive.Exists(kIndex));
  EXPECT_EQ(Log().find(kRefusedLog), std::string::npos) << Evidence();

  drive.WriteFile("UP/COPY.TXT", bytes);
  const Tree before = drive.Tree();
  const std::string trash_before = drive.ReadFile(kTrashCan);
  std::string received;
  EXPECT_EQ(UploadWithCaller("UP", "COPY.TXT", bytes, received), 0) << Evidence();
  const std::string note = ExpectHeld(drive, "UP", "COPY.TXT", bytes);
  const std::string first = drive.HostPath("UP/NOTES.TXT");
  EXPECT_NE(note.find("Kind: duplicate\r\n"), std::string::npos) << note;
  EXPECT_NE(note.find("Duplicate of: " + first + "\r\n"), std::string::npos) << note;
  EXPECT_EQ(drive.ReadFile(kTrashCan), trash_before + "COPY       " + kTrashLine + "\r\n");
  EXPECT_NE(received.find(kCallerTold), std::string::npos) << received;
  EXPECT_NE(Log().find("COPY.TXT" + Cc(3) + kRefusedLog + Cc(2) + first), std::string::npos)
      << Evidence();
  EXPECT_EQ(drive.ReadFile("UP/NOTES.TXT"), bytes);

  // The held copy and its note come, the upload goes, and the SysOp's files say why; the
  // scripted SCAN.EXE keeps its own log of calls.
  const std::vector<std::string> changes = Changes(before, drive.Tree());
  EXPECT_EQ(changes,
            (std::vector<std::string>{
                "changed: BBS/GFILES/SYSOP.LOG", "changed: " + kTrashCan, "changed: BIN/CALLS.LOG",
                "removed: UP/COPY.TXT", "changed: UP/DIR1", "added: KELVANE/HOLD",
                "added: KELVANE/HOLD/COPY.TXT", "added: KELVANE/HOLD/COPY.TXT.KVH"}))
      << Joined(changes);

  // A recheck passes a held duplicate over: it is clean, and released it would be back beside
  // the file it duplicates.
  const Tree held = drive.Tree();
  ChildRun recheck = Node("UP", "COPY.TXT");
  recheck.args = {"--recheck"};
  EXPECT_EQ(RunChild(recheck), 0) << Evidence();
  EXPECT_EQ(Changes(held, drive.Tree()), std::vector<std::string>{}) << Evidence();
}

// Two nodes, two areas, the same bytes at the same moment, round after round: exactly one copy
// stays in its area, the other is held naming it, and no byte is lost.
// The names of the files the index knows in the area UP, by name.
std::vector<std::string> IndexedNames(const std::string& index) {
  std::vector<std::string> names;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM files WHERE area LIKE '%/UP' ORDER BY name", -1, &stmt,
                       nullptr);
    while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return names;
}

// Files that came into the area before the index was kept: a sweep records them, so that a
// copy uploaded later is known; a file that left the area leaves the index with the next sweep.
TEST_F(DuplicatesTest, ASweepFillsTheIndexFromTheAreaAndForgetsWhatLeftIt) {
  const std::string old_bytes = NoisyText(2000, 7);
  const std::string new_bytes = NoisyText(2500, 8);
  drive.WriteFile("UP/OLD.TXT", old_bytes);
  drive.WriteFile("UP/NEW.TXT", new_bytes);
  ChildRun sweep = Node("UP", "OLD.TXT", {"KELVANE_DUPES=hold", "KELVANE_RESCAN_SETTLE=0"});
  sweep.args = {"--rescan", "--jobs", "2", "C:\\UP\\", "DIR1"};
  ASSERT_EQ(RunChild(sweep), 0) << Evidence();
  EXPECT_EQ(IndexedNames(drive.HostPath(kIndex)), (std::vector<std::string>{"NEW.TXT", "OLD.TXT"}));

  EXPECT_EQ(Upload("UP", "COPY.TXT", old_bytes), 0) << Evidence();
  const std::string note = ExpectHeld(drive, "UP", "COPY.TXT", old_bytes);
  EXPECT_NE(note.find("Duplicate of: " + drive.HostPath("UP/OLD.TXT") + "\r\n"), std::string::npos)
      << note;

  fs::remove(drive.HostPath("UP/NEW.TXT"));
  ASSERT_EQ(RunChild(sweep), 0) << Evidence();
  EXPECT_EQ(IndexedNames(drive.HostPath(kIndex)), std::vector<std::string>{"OLD.TXT"});
  EXPECT_EQ(Upload("UP", "THIRD.TXT", new_bytes), 0) << Evidence();
  EXPECT_EQ(drive.ReadFile("UP/THIRD.TXT"), new_bytes);
}

TEST_F(DuplicatesTest, TwoNodesUploadingTheSameBytesAtOnceKeepExactlyOne) {
  MakeArea("AREA1");
  MakeArea("AREA2");
  for (int round = 0; round < kRounds; ++round) {
    const std::string bytes = NoisyText(5000, 100 + static_cast<std::uint32_t>(round));
    const std::string r = "R" + std::to_string(round);
    const std::string names[2] = {r + "A.TXT", r + "B.TXT"};
    const std::string areas[2] = {"AREA1", "AREA2"};
    std::vector<int> pids;
    for (int n = 0; n < 2; ++n) {
      drive.WriteFile(areas[n] + "/" + names[n], bytes);
      pids.push_back(StartChild(Node(areas[n], names[n])));
    }
    for (int pid : pids) EXPECT_EQ(pid < 0 ? -1 : AwaitChild(pid), 0) << r << "\n" << Evidence();
    int kept = 0;
    for (int n = 0; n < 2; ++n) {
      const std::string in_area = areas[n] + "/" + names[n];
      const std::string held = "KELVANE/HOLD/" + names[n];
      EXPECT_NE(drive.Exists(in_area), drive.Exists(held)) << r << ": " << names[n];
      if (drive.Exists(in_area)) {
        ++kept;
        EXPECT_EQ(drive.ReadFile(in_area), bytes) << r;
        const std::string other = "KELVANE/HOLD/" + names[1 - n] + ".KVH";
        EXPECT_NE(drive.ReadFile(other).find("Duplicate of: " + drive.HostPath(in_area)),
                  std::string::npos)
            << r << "\n"
            << drive.ReadFile(other);
      } else {
        EXPECT_EQ(drive.ReadFile(held), bytes) << r;
      }
    }
    EXPECT_EQ(kept, 1) << r << "\n" << Evidence();
    if (HasFailure()) return;
  }
}

// The file the index knows is gone from its area: its entry goes and the new upload is
// recorded in its place, so that the next copy is held as a duplicate of the new one.
TEST_F(DuplicatesTest, AnUploadWhoseTwinLeftItsAreaIsAcceptedAndTakesItsPlace) {
  const std::string bytes = NoisyText(2000, 7);
  ASSERT_EQ(Upload("UP", "OLD.TXT", bytes), 0) << Evidence();
  fs::remove(drive.HostPath("UP/OLD.TXT"));
  EXPECT_EQ(Upload("UP", "NEW.TXT", bytes), 0) << Evidence();
  EXPECT_EQ(drive.ReadFile("UP/NEW.TXT"), bytes) << Evidence();
  EXPECT_FALSE(drive.Exists("KELVANE/HOLD/NEW.TXT"));

  EXPECT_EQ(Upload("UP", "THIRD.TXT", bytes), 0) << Evidence();
  const std::string note = ExpectHeld(drive, "UP", "THIRD.TXT", bytes);
  EXPECT_NE(note.find("Duplicate of: " + drive.HostPath("UP/NEW.TXT") + "\r\n"), std::string::npos)
      << note;
}

// The SysOp put a newer version in place of the file the index knows: the bytes recorded are no
// longer on the board, so an upload of them is accepted (and its own copy is then known); the
// next sweep records the newer version, whose copy is then held.
TEST_F(DuplicatesTest, AnUploadWhoseTwinWasReplacedInItsAreaIsAccepted) {
  const std::string bytes = NoisyText(2000, 9);
  const std::string newer = NoisyText(2000, 10);
  ASSERT_EQ(Upload("UP", "OLD.TXT", bytes), 0) << Evidence();
  drive.WriteFile("UP/OLD.TXT", newer);
  EXPECT_EQ(Upload("UP", "NEW.TXT", bytes), 0) << Evidence();
  EXPECT_EQ(drive.ReadFile("UP/NEW.TXT"), bytes) << Evidence();
  EXPECT_FALSE(drive.Exists("KELVANE/HOLD/NEW.TXT"));
  EXPECT_EQ(Log().find(kRefusedLog), std::string::npos) << Evidence();

  EXPECT_EQ(Upload("UP", "THIRD.TXT", bytes), 0) << Evidence();
  std::string note = ExpectHeld(drive, "UP", "THIRD.TXT", bytes);
  EXPECT_NE(note.find("Duplicate of: " + drive.HostPath("UP/NEW.TXT") + "\r\n"), std::string::npos)
      << note;

  ChildRun sweep = Node("UP", "OLD.TXT", {"KELVANE_DUPES=hold", "KELVANE_RESCAN_SETTLE=0"});
  sweep.args = {"--rescan", "C:\\UP\\", "DIR1"};
  ASSERT_EQ(RunChild(sweep), 0) << Evidence();
  EXPECT_EQ(Upload("UP", "COPY.TXT", newer), 0) << Evidence();
  note = ExpectHeld(drive, "UP", "COPY.TXT", newer);
  EXPECT_NE(note.find("Duplicate of: " + drive.HostPath("UP/OLD.TXT") + "\r\n"), std::string::npos)
      << note;
}

struct DamageCase {
  std::string what;
  std::string setting;   // KELVANE_INDEX relative to the drive's root; empty: the default
  bool garbage;          // the index file holds noise
  bool cut;              // the index is made by a first upload, then cut to its first 100 bytes
  bool directory;        // a directory stands where the index is
  std::string relative;  // KELVANE_INDEX as a relative path, when not empty
};

// An index that is no index, is cut short, cannot be made or is a directory: each run says so
// in the log and accepts its upload, the second copy of the same bytes as well, and the
// damaged file is never written over.
TEST_F(DuplicatesTest, ADamagedOrUnreachableIndexIsReportedAndNeverRefusesAnUpload) {
  const std::vector<DamageCase> cases = {
      {"garbage bytes", "", true, false, false, ""},
      {"a cut index", "", false, true, false, ""},
      {"a directory that is not there", "NO/SUCH/DIR/KELVANE.IDX", false, false, false, ""},
      {"a directory in its place", "", false, false, true, ""},
      {"a relative path", "", false, false, false, "KELVANE.IDX"},
  };
  const std::string noise = NoisyText(8192, 99);
  for (std::size_t row = 0; row < cases.size(); ++row) {
    const DamageCase& c = cases[row];
    const std::string area = "DMG" + std::to_string(row);
    MakeArea(area);
    std::vector<std::string> env = {"KELVANE_DUPES=hold"};
    if (!c.setting.empty()) env.push_back("KELVANE_INDEX=" + drive.HostPath(c.setting));
    if (!c.relative.empty()) env.push_back("KELVANE_INDEX=" + c.relative);
    const std::string index = c.setting.empty() ? kIndex : c.setting;
    fs::remove_all(drive.HostPath(kIndex));
    fs::remove(drive.HostPath(kIndex + "-wal"));
    fs::remove(drive.HostPath(kIndex + "-shm"));
    const std::string bytes = NoisyText(1500, 500 + static_cast<std::uint32_t>(row));
    if (c.garbage) drive.WriteFile(kIndex, noise);
    if (c.directory) drive.MakeDir(kIndex);
    if (c.cut) {
      ASSERT_EQ(Upload(area, "NOTES.TXT", bytes, env), 0) << c.what << "\n" << Evidence();
      fs::remove(drive.HostPath(kIndex + "-wal"));
      fs::remove(drive.HostPath(kIndex + "-shm"));
      fs::resize_file(drive.HostPath(kIndex), 100);
    }
    const std::string damaged = c.directory || !c.relative.empty() ? "" : drive.ReadFile(index);
    const std::string shown = c.relative.empty() ? drive.HostPath(index) : c.relative;
    const std::size_t log_before = Log().size();

    for (const std::string name : {"COPY.TXT", "THIRD.TXT"}) {
      EXPECT_EQ(Upload(area, name, bytes, env), 0) << c.what << ", " << name << "\n" << Evidence();
      EXPECT_EQ(drive.ReadFile(area + "/" + name), bytes) << c.what << ", " << name;
      EXPECT_FALSE(drive.Exists("KELVANE/HOLD/" + name)) << c.what << ", " << name;
    }
    const std::string log = Log().substr(log_before);
    EXPECT_NE(log.find("  Content index " + Cc(2) + shown), std::string::npos) << c.what << "\n"
                                                                               << log;
    EXPECT_NE(log.find("no duplicate check"), std::string::npos) << c.what << "\n" << log;
    EXPECT_EQ(log.find(kRefusedLog), std::string::npos) << c.what << "\n" << log;
    if (!c.directory) {
      EXPECT_EQ(drive.ReadFile(index), damaged) << c.what;
    }
    if (!c.relative.empty()) {
      EXPECT_FALSE(drive.Exists(kIndex)) << c.what;
    }
    if (HasFailure()) return;
  }
}

// Another process holds the index's write lock past the busy timeout: the upload waits, then
// goes on without the check, accepted, and the log says why.
TEST_F(DuplicatesTest, AnIndexLockedPastTheTimeoutIsReportedAndTheUploadAccepted) {
  const std::string bytes = NoisyText(1200, 41);
  ASSERT_EQ(Upload("UP", "NOTES.TXT", bytes), 0) << Evidence();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(drive.HostPath(kIndex).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::size_t log_before = Log().size();

  EXPECT_EQ(Upload("UP", "COPY.TXT", bytes), 0) << Evidence();
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(drive.ReadFile("UP/COPY.TXT"), bytes) << Evidence();
  EXPECT_FALSE(drive.Exists("KELVANE/HOLD/COPY.TXT"));
  const std::string log = Log().substr(log_before);
  EXPECT_NE(log.find("cannot be used: database is locked" + Cc(3) + ", no duplicate check"),
            std::string::npos)
      << log;
}

// With the setting off (unset, or any other word) the runs are today's: both copies stay, and
// no index file is made, not even where KELVANE_INDEX points.
TEST_F(DuplicatesTest, WithTheSettingOffNoIndexIsMadeAndBothCopiesStay) {
  const std::string bytes = NoisyText(1000, 3);
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{},
        std::vector<std::string>{"KELVANE_DUPES=yes",
                                 "KELVANE_INDEX=" + drive.HostPath("ELSEWHERE.IDX")}}) {
    const std::string what = env.empty() ? "unset" : env[0];
    EXPECT_EQ(Upload("UP", "NOTES.TXT", bytes, env), 0) << what << "\n" << Evidence();
    EXPECT_EQ(Upload("UP", "COPY.TXT", bytes, env), 0) << what << "\n" << Evidence();
    EXPECT_EQ(drive.ReadFile("UP/NOTES.TXT"), bytes) << what;
    EXPECT_EQ(drive.ReadFile("UP/COPY.TXT"), bytes) << what;
    EXPECT_FALSE(drive.Exists(kIndex)) << what;
    EXPECT_FALSE(drive.Exists("ELSEWHERE.IDX")) << what;
    EXPECT_FALSE(drive.Exists("KELVANE/HOLD")) << what;
  }
}

// --check --json asks the index and never adds to it: the host path of the file with the same
// bytes, null for bytes the board has not, and no field with the setting off.
TEST_F(DuplicatesTest, CheckReportsTheFileItDuplicatesAndLeavesTheIndexAsItWas) {
  const std::string bytes = NoisyText(2500, 11);
  ASSERT_EQ(Upload("UP", "NOTES.TXT", bytes), 0) << Evidence();
  drive.MakeDir("INCOMING");
  drive.WriteFile("INCOMING/GOT.TXT", bytes);
  drive.WriteFile("INCOMING/FRESH.TXT", NoisyText(2500, 12));
  const std::string index_before = drive.ReadFile(kIndex);

  struct Row {
    std::string file;
    std::vector<std::string> env;
    std::string field;  // what the JSON object holds for duplicate_of; empty: no such field
  };
  const std::vector<Row> rows = {
      {"GOT.TXT",
       {"KELVANE_DUPES=hold"},
       "\"duplicate_of\":\"" + drive.HostPath("UP/NOTES.TXT") + "\""},
      {"FRESH.TXT", {"KELVANE_DUPES=hold"}, "\"duplicate_of\":null"},
      {"GOT.TXT", {}, ""},
  };
  int n = 0;
  for (const Row& row : rows) {
    std::string out;
    const std::string path = drive.HostPath("INCOMING/" + row.file);
    const int code = RunCapturingStdout(ChildRun{KELVANE_BUILD_DIR "/kelvn690",
                                                 {"--check", "--json", path},
                                                 Env(row.env),
                                                 drive.HostPath("KELVANE")},
                                        drive.HostPath("TMP/OUT" + std::to_string(n++)), out);
    EXPECT_EQ(code, 0) << row.file << "\n" << out;
    if (row.field.empty()) {
      EXPECT_EQ(out.find("duplicate_of"), std::string::npos) << row.file << "\n" << out;
    } else {
      EXPECT_NE(out.find(row.field), std::string::npos) << row.file << "\n" << out;
    }
  }
  EXPECT_EQ(drive.ReadFile(kIndex), index_before);
  EXPECT_TRUE(drive.Exists("INCOMING/GOT.TXT"));
  // What --check saw is still no entry: a later upload of FRESH.TXT's bytes is accepted.
  EXPECT_EQ(Upload("UP", "COPY.TXT", drive.ReadFile("INCOMING/FRESH.TXT")), 0) << Evidence();
  EXPECT_TRUE(drive.Exists("UP/COPY.TXT")) << Evidence();
}

// A converted upload, with the real stand-ins: its entry takes the name it ends with in its area,
// and keeps the digest of the bytes that were uploaded, which is what the next copy of the same
// upload has. That copy is held as a duplicate of the converted file.
TEST(DuplicatesConversionTest, AConvertedUploadIsKnownByItsNewNameAndTheBytesUploaded) {
  TempDrive drive("TW");
  BbsTree tree(drive.Root());
  tree.dir_entries = {{"GAMES   .ARJ", "Arj games", 98}, {"COPY    .ARJ", "The same games", 98}};
  tree.config.ConvertUploads = true;
  tree.config.ConvertFormat = "ZIP";
  tree.Write();
  tree.WriteFile(kTrashCan, "");
  tree.WriteFile("KELVANE/DB/KELVANE.HDB", EicarHdbLine());
  drive.MakeDir("PACK");
  WriteHostFile(drive.HostPath("PACK/README.TXT"), NoisyText(4000, 21));
  ASSERT_EQ(RunHostTool("arj", {"a", "-y", "GAMES.ARJ", "README.TXT"}, drive.HostPath("PACK")), 0);
  const std::string upload = drive.ReadFile("PACK/GAMES.ARJ");
  drive.WriteFile("UP/GAMES.ARJ", upload);

  ChildRun run = ScannerWithStandIns(drive, "GAMES.ARJ");
  run.env.push_back("KELVANE_DUPES=hold");
  ASSERT_EQ(RunChild(run), 0) << StandInRunEvidence(drive, tree);
  ASSERT_TRUE(drive.Exists("UP/GAMES.ZIP")) << StandInRunEvidence(drive, tree);

  drive.WriteFile("UP/COPY.ARJ", upload);
  run.args[4] = "COPY.ARJ";
  EXPECT_EQ(RunChild(run), 0) << StandInRunEvidence(drive, tree);
  const std::string note = ExpectHeld(drive, "UP", "COPY.ARJ", upload);
  EXPECT_NE(note.find("Duplicate of: " + drive.HostPath("UP/GAMES.ZIP") + "\r\n"),
            std::string::npos)
      << note;
  EXPECT_FALSE(drive.Exists("UP/COPY.ZIP")) << "a refused upload is not converted";
}

}  // namespace
}  // namespace kelvane::test
