// What the duplicate check adds to an upload: the SHA-256 of the file beside a bare read of
// it, and the look-up and insert transaction of the content index once it holds 1,000,000
// entries; then the index's size on disk. Prints figures; asserts nothing.
//
//   bench_content_index_bench [DIR] [ENTRIES]
// DIR (default TMPDIR or /tmp) holds the index and the files; the figures are the disk's under
// it, since every transaction is committed to it.

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/drive_map.h"
#include "scanner/core/content_index.h"

namespace {

using namespace std::chrono;
using kelvane::scanner::ContentClaim;
using kelvane::scanner::ContentHash;
using kelvane::scanner::ContentIndex;
using kelvane::scanner::FileState;
using kelvane::scanner::IndexEntry;

// Each byte is the low eight bits of its own draw, so the hashes depend only on the generator's
// state: the same seed gives the same sequence on each run.
ContentHash RandomHash(std::mt19937_64& random) {
  ContentHash hash;
  for (auto& byte : hash) byte = static_cast<std::uint8_t>(random());
  return hash;
}

// The index filled in one transaction, as no upload would, so that building it takes seconds.
bool FillIndex(const std::string& path, std::uint32_t entries, std::mt19937_64& random,
               std::vector<ContentHash>& some_known) {
  std::string error;
  // Opened only for the schema it leaves in the file, which the INSERT below relies on. The
  // returned index is a temporary, gone at the end of this condition, before the raw connection
  // opens.
  if (!ContentIndex::Open(path, ContentIndex::Access::kReadWrite, error)) {
    std::fprintf(stderr, "cannot make the index: %s\n", error.c_str());
    return false;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  // ?1 fills both hash columns, so four binds make a whole row.
  sqlite3_prepare_v2(db,
                     "INSERT INTO files (sha256, stored_sha256, area, name, dir_file, added)"
                     " VALUES (?1, ?1, ?2, ?3, ?4, '2026-12-20 12:00:00')",
                     -1, &insert, nullptr);
  for (std::uint32_t n = 0; n < entries; ++n) {
    const ContentHash hash = RandomHash(random);
    // Keeps an even sample for the look-ups of known bytes. With 1,000,000 entries the step is
    // 10,001, which picks n = 0, 10,001 ... 990,099: 100 hashes. The + 1 keeps the divisor above
    // zero under 100 entries; with 50 the step is 1 and all 50 are kept.
    if (n % (entries / 100 + 1) == 0) some_known.push_back(hash);
    const std::string area = "/srv/bbs/files/area" + std::to_string(n % 200);
    const std::string name = "F" + std::to_string(n) + ".ZIP";
    const std::string dir_file = "C:\\BBS\\DIR" + std::to_string(n % 200);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the value, so no binding points into this
    // round's locals after they are gone.
    sqlite3_bind_blob(insert, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, area.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, dir_file.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      std::fprintf(stderr, "insert failed: %s\n", sqlite3_errmsg(db));
      return false;
    }
    // A stepped statement must be reset before it can be bound again. The old bindings survive the
    // reset, but the next round overwrites all four.
    sqlite3_reset(insert);
  }
  // Finalized before the close below: sqlite3_close refuses a connection that still has a
  // statement.
  sqlite3_finalize(insert);
  const bool committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  // Moves what the write-ahead log holds into the database file and cuts the log to nothing, so
  // that the timed claims do not start behind the log of the whole fill.
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return committed;
}

double Ms(steady_clock::duration d) {
  return duration<double, std::milli>(d).count();
}

// Takes its own copy to sort, and needs at least one value. The ranks are plain indexes: of 1,000
// values the median is ms[500] and p99 is ms[990]; of 100 values p99 is ms[99], the slowest one.
void PrintSpread(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double m : ms) sum += m;
  std::printf("%-44s n=%-5zu mean %7.3f ms  median %7.3f ms  p99 %7.3f ms\n", what, ms.size(),
              sum / static_cast<double>(ms.size()), ms[ms.size() / 2], ms[ms.size() * 99 / 100]);
}

// The buffer is made before the clock starts, so only the reads count. Returns 0 when the file
// cannot be opened.
double BareReadMs(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<char> chunk(64 * 1024);
  unsigned sum = 0;
  const auto start = steady_clock::now();
  for (ssize_t got; (got = read(fd, chunk.data(), chunk.size())) > 0;) sum += chunk[0];
  const double ms = Ms(steady_clock::now() - start);
  close(fd);
  return sum == 0xFFFFFFFF ? 0 : ms;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmpdir = getenv("TMPDIR");
  // The process id gives each run a directory of its own, so the remove_all at the end leaves DIR
  // itself and anything else in it alone.
  const std::filesystem::path base =
      std::filesystem::path(argc > 1 ? argv[1] : (tmpdir != nullptr ? tmpdir : "/tmp")) /
      ("kelvane-index-bench-" + std::to_string(getpid()));
  const std::uint32_t entries =
      argc > 2 ? static_cast<std::uint32_t>(std::stoul(argv[2])) : 1000000;
  std::filesystem::create_directories(base);
  const std::string index_path = (base / "KELVANE.IDX").string();
  // One generator serves the whole run. The hashes claimed as new continue its sequence; a second
  // generator with this seed would repeat those FillIndex has already stored.
  std::mt19937_64 random(690);

  std::printf("index in %s\n", base.c_str());
  std::vector<ContentHash> known;
  const auto fill_start = steady_clock::now();
  if (!FillIndex(index_path, entries, random, known)) return 1;
  std::printf("built with %u entries in %.1f s (one transaction)\n", entries,
              Ms(steady_clock::now() - fill_start) / 1000);

  // The hash: files of the sizes uploads have, read once through the DOS layer.
  kelvane::dos::DriveMap drives;
  // C: is the bench directory, so C:\UPLOAD.BIN below is the file written through the host path.
  drives.Map('C', base.string());
  const kelvane::dos::Dos dos(drives);
  for (const std::uint64_t size : {64ull << 10, 1ull << 20, 16ull << 20, 128ull << 20}) {
    {
      // The inner block closes the stream, and so flushes it, before anything reads the file.
      std::ofstream out(base / "UPLOAD.BIN", std::ios::binary | std::ios::trunc);
      std::vector<char> block(1 << 20);
      for (char& c : block) c = static_cast<char>(random());
      for (std::uint64_t left = size; left > 0;) {
        const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
    BareReadMs((base / "UPLOAD.BIN").string());  // into the page cache, as a fresh upload is
    const double bare = BareReadMs((base / "UPLOAD.BIN").string());
    const auto start = steady_clock::now();
    kelvane::scanner::HashFile(dos, "C:\\UPLOAD.BIN");
    const double hashed = Ms(steady_clock::now() - start);
    // Sizes are in binary KiB but the rate in decimal megabytes: 1 MiB hashed in 2 ms is 1.048576
    // / 0.002, about 524 MB/s.
    std::printf("SHA-256 of %6llu KiB: %8.3f ms (bare read %7.3f ms, %6.0f MB/s hashed)\n",
                static_cast<unsigned long long>(size >> 10), hashed, bare,
                static_cast<double>(size) / 1e6 / (hashed / 1000));
  }

  // The transaction of an upload: look-up and insert of new bytes, and of bytes already there.
  std::string error;
  // Held open across all the claims, so their times leave out the opening, which is timed by
  // itself further down.
  std::optional<ContentIndex> index =
      ContentIndex::Open(index_path, ContentIndex::Access::kReadWrite, error);
  if (!index) {
    std::fprintf(stderr, "cannot open the index: %s\n", error.c_str());
    return 1;
  }
  // Reports any entry it is asked about as present, since the areas named in the rows are never
  // made on disk.
  const auto there = [](const IndexEntry&) { return FileState::kThere; };
  std::vector<double> new_ms;
  std::vector<double> known_ms;
  for (int n = 0; n < 1000; ++n) {
    IndexEntry entry;
    entry.hash = RandomHash(random);
    entry.stored = entry.hash;
    entry.area = "/srv/bbs/files/new";
    entry.name = "N" + std::to_string(n) + ".ZIP";
    entry.dir_file = "C:\\BBS\\DIRNEW";
    entry.time = "2026-12-20 12:00:00";
    auto start = steady_clock::now();
    const std::optional<ContentClaim> claim = index->Claim(entry, there, error);
    new_ms.push_back(Ms(steady_clock::now() - start));
    if (!claim || claim->duplicate_of)
      std::fprintf(stderr, "unexpected claim: %s\n", error.c_str());
    // The sample is used in rotation: with 100 known hashes, rounds 0, 100, 200 and so on claim
    // the same one.
    entry.hash = known[static_cast<std::size_t>(n) % known.size()];
    start = steady_clock::now();
    index->Claim(entry, there, error);
    known_ms.push_back(Ms(steady_clock::now() - start));
  }
  PrintSpread("claim of new bytes (look-up + insert, commit)", new_ms);
  PrintSpread("claim of bytes the index has (look-up)", known_ms);
  std::vector<double> open_ms;
  for (int n = 0; n < 100; ++n) {
    const auto start = steady_clock::now();
    // The result is destroyed at the end of the statement, so the time covers closing as well as
    // opening, while the index above is still held.
    ContentIndex::Open(index_path, ContentIndex::Access::kReadWrite, error);
    open_ms.push_back(Ms(steady_clock::now() - start));
  }
  PrintSpread("open of the index (once per upload)", open_ms);
  // Released before the files are measured and removed.
  index.reset();

  std::uintmax_t bytes = 0;
  // The side files may not exist. The error_code form of file_size does not throw for them, and a
  // failed size is left out of the sum.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(index_path + suffix, ec);
    if (!ec) bytes += size;
  }
  // The 1,000 added to the count are the new hashes claimed in the loop, one a round.
  std::printf("index on disk: %.1f MB for %u entries (%.0f bytes an entry)\n",
              static_cast<double>(bytes) / 1e6, entries + 1000,
              static_cast<double>(bytes) / (entries + 1000));
  std::filesystem::remove_all(base);
  return 0;
}
