// The content index on a temporary drive: the digest of files read in chunks, what a claim
// records, finds and removes as the files of the entries come and go, several writers at once,
// and index files that are cut short or are noise.

#include "scanner/core/content_index.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_drive.h"

namespace kelvane::scanner {
namespace {

namespace fs = std::filesystem;

ContentHash HashOf(std::uint8_t seed) {
  ContentHash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(seed + i);
  return hash;
}

IndexEntry Entry(std::uint8_t seed, const std::string& area, const std::string& name) {
  IndexEntry entry;
  entry.hash = HashOf(seed);
  entry.stored = HashOf(seed);
  entry.area = area;
  entry.name = name;
  entry.dir_file = area + "\\DIR1";
  entry.time = "2026-12-20 12:00:00";
  return entry;
}

class ContentIndexTest : public ::testing::Test {
 protected:
  std::string IndexPath() const { return drive.HostPath("KELVANE.IDX"); }

  ContentIndex Open() {
    std::string error;
    std::optional<ContentIndex> index =
        ContentIndex::Open(IndexPath(), ContentIndex::Access::kReadWrite, error);
    EXPECT_TRUE(index) << error;
    return std::move(*index);
  }

  // A lookout that answers from `states` by name; names it does not hold are there.
  FileLookout Lookout() {
    return [this](const IndexEntry& entry) {
      const auto found = states.find(entry.name);
      return found == states.end() ? FileState::kThere : found->second;
    };
  }

  test::TempDrive drive;
  std::map<std::string, FileState> states;
};

TEST_F(ContentIndexTest, HashesAFileReadInChunksAsSha256Does) {
  struct Row {
    std::string bytes;
    std::string sha256;
  };
  const std::vector<Row> rows = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Past several chunk boundaries, and not a whole number of chunks.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row& row : rows) {
    drive.WriteFile("FILE.BIN", row.bytes);
    const std::optional<ContentHash> hash = HashFile(drive.Dos(), "C:\\FILE.BIN");
    ASSERT_TRUE(hash) << row.bytes.size() << " bytes";
    EXPECT_EQ(HashText(*hash), row.sha256) << row.bytes.size() << " bytes";
  }
  EXPECT_FALSE(HashFile(drive.Dos(), "C:\\MISSING.BIN"));
  drive.MakeDir("ADIR");
  EXPECT_FALSE(HashFile(drive.Dos(), "C:\\ADIR"));
}

// What a claim is told of an entry's file on the host: it holds only while its bytes are the
// ones recorded; a file replaced under the same name, or gone, holds nothing of the entry's.
TEST_F(ContentIndexTest, AnEntrysFileHoldsOnlyWhileItHasTheBytesRecorded) {
  drive.MakeDir("UP");
  drive.WriteFile("UP/GAME.ZIP", "the bytes recorded");
  IndexEntry entry = Entry(1, drive.HostPath("UP"), "GAME.ZIP");
  entry.stored = *HashFile(drive.Dos(), "C:\\UP\\GAME.ZIP");
  struct Row {
    std::string what;
    std::function<void()> change;
    FileState file;
    FileState contents;
  };
  const std::vector<Row> rows = {
      {"as recorded", [] {}, FileState::kThere, FileState::kThere},
      {"found by another case",
       [this] { fs::rename(drive.HostPath("UP/GAME.ZIP"), drive.HostPath("UP/game.zip")); },
       FileState::kThere, FileState::kThere},
      {"replaced by other bytes", [this] { drive.WriteFile("UP/game.zip", "a newer version"); },
       FileState::kThere, FileState::kUnknown},
      {"gone", [this] { fs::remove(drive.HostPath("UP/game.zip")); }, FileState::kGone,
       FileState::kGone},
      {"its area gone", [this] { fs::remove_all(drive.HostPath("UP")); }, FileState::kUnknown,
       FileState::kUnknown},
  };
  for (const Row& row : rows) {
    row.change();
    EXPECT_EQ(LookAtEntryFile(entry), row.file) << row.what;
    EXPECT_EQ(LookAtEntryContents(entry), row.contents) << row.what;
  }
}

// A claim records new bytes, finds bytes another file holds (adding nothing), removes the
// entry of a file that is gone and keeps the one it cannot look at.
TEST_F(ContentIndexTest, AClaimFindsTheFileThatIsThereAndClearsTheOnesThatAreGone) {
  ContentIndex index = Open();
  std::string error;
  const std::optional<ContentClaim> first =
      index.Claim(Entry(1, "/a", "ONE.ZIP"), Lookout(), error);
  ASSERT_TRUE(first) << error;
  EXPECT_FALSE(first->duplicate_of);
  EXPECT_GT(first->recorded_id, 0);

  const std::optional<ContentClaim> second =
      index.Claim(Entry(1, "/b", "TWO.ZIP"), Lookout(), error);
  ASSERT_TRUE(second) << error;
  ASSERT_TRUE(second->duplicate_of);
  EXPECT_EQ(second->duplicate_of->id, first->recorded_id);
  EXPECT_EQ(second->duplicate_of->area, "/a");
  EXPECT_EQ(second->duplicate_of->name, "ONE.ZIP");
  EXPECT_EQ(second->duplicate_of->dir_file, "/a\\DIR1");
  EXPECT_TRUE(index.EntriesOf("/b", error)->empty());

  // The upload's own place is never its own duplicate: the same area and name again replaces.
  const std::optional<ContentClaim> again =
      index.Claim(Entry(1, "/a", "ONE.ZIP"), Lookout(), error);
  ASSERT_TRUE(again) << error;
  EXPECT_FALSE(again->duplicate_of);
  EXPECT_EQ(index.EntriesOf("/a", error)->size(), 1u);

  // A file that cannot be looked at holds nothing and keeps its entry.
  states["ONE.ZIP"] = FileState::kUnknown;
  ASSERT_TRUE(index.Claim(Entry(1, "/c", "THREE.ZIP"), Lookout(), error)) << error;
  EXPECT_EQ(index.EntriesOf("/a", error)->size(), 1u);
  EXPECT_EQ(index.EntriesOf("/c", error)->size(), 1u);

  // Both gone: both entries go, and the new file takes their place.
  states["ONE.ZIP"] = FileState::kGone;
  states["THREE.ZIP"] = FileState::kGone;
  const std::optional<ContentClaim> fourth =
      index.Claim(Entry(1, "/d", "FOUR.ZIP"), Lookout(), error);
  ASSERT_TRUE(fourth) << error;
  EXPECT_FALSE(fourth->duplicate_of);
  EXPECT_TRUE(index.EntriesOf("/a", error)->empty());
  EXPECT_TRUE(index.EntriesOf("/c", error)->empty());
  const std::optional<std::optional<IndexEntry>> found = index.Find(HashOf(1), Lookout(), error);
  ASSERT_TRUE(found && *found) << error;
  EXPECT_EQ((*found)->name, "FOUR.ZIP");
  EXPECT_FALSE(*index.Find(HashOf(2), Lookout(), error));
}

// The calls the rescan and the end of a run use: a file recorded, renamed or rewritten, found
// again by a sweep, and forgotten once gone from its area, the other areas left alone.
TEST_F(ContentIndexTest, RecordUpdateAndForgetKeepOneEntryPerFile) {
  ContentIndex index = Open();
  std::string error;
  const std::optional<std::int64_t> arj = index.Record(Entry(1, "/a", "GAME.ARJ"), error);
  ASSERT_TRUE(arj) << error;
  ASSERT_TRUE(index.Record(Entry(2, "/a", "NOTES.TXT"), error)) << error;
  ASSERT_TRUE(index.Record(Entry(3, "/b", "GAME.ARJ"), error)) << error;
  // Recording a place again replaces its entry.
  EXPECT_EQ(index.Record(Entry(4, "/a", "NOTES.TXT"), error), *arj + 1) << error;

  ASSERT_TRUE(index.UpdateFile(*arj, "GAME.ZIP", HashOf(9), error)) << error;
  std::vector<IndexEntry> in_a = *index.EntriesOf("/a", error);
  ASSERT_EQ(in_a.size(), 2u);
  EXPECT_EQ(in_a[0].name, "GAME.ZIP");
  EXPECT_EQ(in_a[0].hash, HashOf(1));
  EXPECT_EQ(in_a[0].stored, HashOf(9));
  EXPECT_EQ(in_a[1].hash, HashOf(4));
  EXPECT_EQ(in_a[1].stored, HashOf(4));

  // A file a sweep finds: a place known with the bytes it has keeps its entry (the digest of
  // the upload stays); one whose file has other bytes now takes them; a new place is added.
  IndexEntry found = Entry(9, "/a", "GAME.ZIP");
  EXPECT_EQ(index.RecordFound(found, error), false) << error;
  found = Entry(5, "/a", "NOTES.TXT");
  EXPECT_EQ(index.RecordFound(found, error), true) << error;
  EXPECT_EQ(index.RecordFound(Entry(6, "/a", "NEW.TXT"), error), true) << error;
  in_a = *index.EntriesOf("/a", error);
  ASSERT_EQ(in_a.size(), 3u);
  EXPECT_EQ(in_a[0].hash, HashOf(1));
  EXPECT_EQ(in_a[0].stored, HashOf(9));
  EXPECT_EQ(in_a[1].name, "NEW.TXT");
  EXPECT_EQ(in_a[2].hash, HashOf(5));
  EXPECT_EQ(in_a[2].stored, HashOf(5));
  ASSERT_TRUE(index.ForgetGone(
      "/a", [](const IndexEntry& entry) { return entry.name != "NEW.TXT"; }, error));

  const std::optional<std::size_t> gone = index.ForgetGone(
      "/a", [](const IndexEntry& entry) { return entry.name != "NOTES.TXT"; }, error);
  ASSERT_TRUE(gone) << error;
  EXPECT_EQ(*gone, 1u);
  in_a = *index.EntriesOf("/a", error);
  ASSERT_EQ(in_a.size(), 1u);
  EXPECT_EQ(in_a[0].name, "GAME.ZIP");
  EXPECT_EQ(index.EntriesOf("/b", error)->size(), 1u);
}

// Writers in processes of their own, as the nodes are, all at once on an index none of them has
// made yet, all offering the same bytes: one records them, every other one is told of that one.
TEST_F(ContentIndexTest, OfManyWritersAtOnceExactlyOneRecordsTheBytes) {
  constexpr int kWriters = 8;
  enum : int { kRecorded = 10, kToldOfIt = 11, kFailed = 12 };
  for (int round = 0; round < 5; ++round) {
    const std::string path = drive.HostPath("RACE" + std::to_string(round) + ".IDX");
    std::vector<pid_t> writers;
    for (int n = 0; n < kWriters; ++n) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        std::string error;
        std::optional<ContentIndex> index =
            ContentIndex::Open(path, ContentIndex::Access::kReadWrite, error);
        const std::optional<ContentClaim> claim =
            index ? index->Claim(
                        Entry(9, "/area" + std::to_string(n), "SAME.ZIP"),
                        [](const IndexEntry&) { return FileState::kThere; }, error)
                  : std::nullopt;
        std::_Exit(!claim ? kFailed : claim->duplicate_of ? kToldOfIt : kRecorded);
      }
      writers.push_back(pid);
    }
    std::map<int, int> ends;
    for (const pid_t pid : writers) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      ++ends[WIFEXITED(status) ? WEXITSTATUS(status) : -1];
    }
    EXPECT_EQ(ends, (std::map<int, int>{{kRecorded, 1}, {kToldOfIt, kWriters - 1}}))
        << "round " << round;
  }
}

// An index file cut at every length, and one of noise: opened read-write and read-only and
// claimed from, it answers or says why, and never crashes.
TEST_F(ContentIndexTest, ACutOrNoisyIndexIsRefusedOrReadNeverCrashes) {
  {
    ContentIndex index = Open();
    std::string error;
    for (std::uint8_t n = 0; n < 40; ++n) {
      ASSERT_TRUE(index.Record(Entry(n, "/a", "F" + std::to_string(n) + ".ZIP"), error));
    }
  }
  const std::string whole = [&] {
    std::ifstream in(IndexPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  ASSERT_GT(whole.size(), 4096u);
  std::vector<std::string> damaged;
  for (std::size_t size = 0; size < whole.size(); size += size < 128 ? 7 : 509) {
    damaged.push_back(whole.substr(0, size));
  }
  std::mt19937 random(1234);
  std::string noise(whole.size(), '\0');
  for (char& c : noise) c = static_cast<char>(random());
  damaged.push_back(noise);
  std::string header_then_noise = noise;
  header_then_noise.replace(0, 100, whole.substr(0, 100));
  damaged.push_back(header_then_noise);

  for (const std::string& bytes : damaged) {
    const std::string path = drive.HostPath("DAMAGED.IDX");
    fs::remove(path);
    fs::remove(path + "-wal");
    fs::remove(path + "-shm");
    std::ofstream(path, std::ios::binary) << bytes;
    for (const ContentIndex::Access access :
         {ContentIndex::Access::kReadOnly, ContentIndex::Access::kReadWrite}) {
      std::string error;
      std::optional<ContentIndex> index = ContentIndex::Open(path, access, error);
      if (!index) {
        EXPECT_FALSE(error.empty()) << bytes.size() << " bytes";
        continue;
      }
      const std::optional<std::optional<IndexEntry>> found = index->Find(
          HashOf(5), [](const IndexEntry&) { return FileState::kThere; }, error);
      EXPECT_TRUE(found || !error.empty()) << bytes.size() << " bytes";
      if (access == ContentIndex::Access::kReadWrite) {
        const std::optional<ContentClaim> claim = index->Claim(
            Entry(5, "/b", "NEW.ZIP"), [](const IndexEntry&) { return FileState::kThere; }, error);
        EXPECT_TRUE(claim || !error.empty()) << bytes.size() << " bytes";
      }
    }
  }
}

}  // namespace
}  // namespace kelvane::scanner
