#include "scanner/core/content_index.h"

#include <nettle/sha2.h>
#include <sqlite3.h>

#include <span>
#include <utility>
#include <vector>

#include "platform/dos/attributes.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/files.h"

namespace kelvane::scanner {
namespace {

constexpr std::size_t kHashChunkBytes = 64 * 1024;
constexpr std::string_view kDefaultIndexName = "KELVANE.IDX";

// One table; the hash is looked up on every upload, the area and name by the rescan and by a
// new upload of a name that was there before (its old entry is replaced, never kept beside).
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS files ("
    " id INTEGER PRIMARY KEY,"
    " sha256 BLOB NOT NULL,"
    " stored_sha256 BLOB NOT NULL,"
    " area TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " dir_file TEXT NOT NULL,"
    " added TEXT NOT NULL,"
    " UNIQUE (area, name));"
    "CREATE INDEX IF NOT EXISTS files_by_hash ON files (sha256);";

constexpr const char* kInsert =
    "INSERT INTO files (sha256, stored_sha256, area, name, dir_file, added)"
    " VALUES (?1, ?6, ?2, ?3, ?4, ?5)"
    " ON CONFLICT (area, name) DO UPDATE SET sha256 = excluded.sha256,"
    " stored_sha256 = excluded.stored_sha256, dir_file = excluded.dir_file,"
    " added = excluded.added";

constexpr const char* kColumns =
    "SELECT id, sha256, area, name, dir_file, added, stored_sha256 FROM files";

std::string ErrorOf(sqlite3* db) {
  return db == nullptr ? std::string("out of memory") : std::string(sqlite3_errmsg(db));
}

// A prepared statement, finalized however the call ends.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  bool Bind(int n, std::string_view text) {
    return sqlite3_bind_text(stmt_, n, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool Bind(int n, const ContentHash& hash) {
    return sqlite3_bind_blob(stmt_, n, hash.data(), static_cast<int>(hash.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool Bind(int n, std::int64_t value) { return sqlite3_bind_int64(stmt_, n, value) == SQLITE_OK; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string TextColumn(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text == nullptr
             ? std::string()
             : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// A digest column; one of another length (a damaged row) stays all zeros, which no content has.
ContentHash HashColumn(sqlite3_stmt* stmt, int column) {
  ContentHash hash{};
  const void* blob = sqlite3_column_blob(stmt, column);
  if (blob != nullptr && sqlite3_column_bytes(stmt, column) == static_cast<int>(hash.size())) {
    const auto* bytes = static_cast<const std::uint8_t*>(blob);
    std::copy(bytes, bytes + hash.size(), hash.begin());
  }
  return hash;
}

// One entry from a row of kColumns.
IndexEntry EntryOfRow(sqlite3_stmt* stmt) {
  IndexEntry entry;
  entry.id = sqlite3_column_int64(stmt, 0);
  entry.hash = HashColumn(stmt, 1);
  entry.stored = HashColumn(stmt, 6);
  entry.area = TextColumn(stmt, 2);
  entry.name = TextColumn(stmt, 3);
  entry.dir_file = TextColumn(stmt, 4);
  entry.time = TextColumn(stmt, 5);
  return entry;
}

// Runs a statement that returns rows to the end; nullopt when a step fails.
std::optional<std::vector<IndexEntry>> AllRows(Statement& stmt) {
  std::vector<IndexEntry> rows;
  for (;;) {
    const int step = sqlite3_step(stmt.get());
    if (step == SQLITE_DONE) return rows;
    if (step != SQLITE_ROW) return std::nullopt;
    rows.push_back(EntryOfRow(stmt.get()));
  }
}

bool Execute(sqlite3* db, const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message != nullptr ? message : ErrorOf(db);
  sqlite3_free(message);
  return false;
}

// A first open of a new index by two nodes at once can meet the other in the middle of its
// change to WAL, where SQLite answers "locked" at once instead of waiting: the set-up is then
// tried again for as long as the busy timeout would have waited.
bool ExecuteWaiting(sqlite3* db, const char* sql, int timeout_ms, std::string& error) {
  constexpr int kPauseMs = 25;
  // The waiting is done here, each try answering at once, so that it lasts the timeout in all.
  sqlite3_busy_timeout(db, 0);
  bool done = false;
  for (int waited = 0;; waited += kPauseMs) {
    done = Execute(db, sql, error);
    if (done) break;
    const int code = sqlite3_errcode(db) & 0xFF;
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || waited >= timeout_ms) break;
    sqlite3_sleep(kPauseMs);
  }
  sqlite3_busy_timeout(db, timeout_ms);
  return done;
}

// A transaction taken for writing before anything is read, so that two nodes never both find
// some content missing and both record it; rolled back unless committed.
class WriteTransaction {
 public:
  WriteTransaction(sqlite3* db, std::string& error)
      : db_(db), open_(Execute(db, "BEGIN IMMEDIATE", error)) {}
  ~WriteTransaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  bool Open() const { return open_; }
  bool Commit(std::string& error) {
    if (!Execute(db_, "COMMIT", error)) return false;
    open_ = false;
    return true;
  }

 private:
  sqlite3* db_;
  bool open_;
};

std::optional<std::vector<IndexEntry>> EntriesOfHash(sqlite3* db, const ContentHash& hash) {
  const std::string sql = std::string(kColumns) + " WHERE sha256 = ?1 ORDER BY id";
  Statement stmt(db, sql.c_str());
  if (!stmt.Ok() || !stmt.Bind(1, hash)) return std::nullopt;
  return AllRows(stmt);
}

bool RemoveEntry(sqlite3* db, std::int64_t id) {
  Statement stmt(db, "DELETE FROM files WHERE id = ?1");
  return stmt.Ok() && stmt.Bind(1, id) && sqlite3_step(stmt.get()) == SQLITE_DONE;
}

// The values of an entry as ?1 to ?6 of kInsert and of RecordFound's statement.
bool BindEntry(Statement& stmt, const IndexEntry& entry) {
  return stmt.Ok() && stmt.Bind(1, entry.hash) && stmt.Bind(2, entry.area) &&
         stmt.Bind(3, entry.name) && stmt.Bind(4, entry.dir_file) && stmt.Bind(5, entry.time) &&
         stmt.Bind(6, entry.stored);
}

std::optional<std::int64_t> InsertEntry(sqlite3* db, const IndexEntry& entry) {
  Statement stmt(db, kInsert);
  if (!BindEntry(stmt, entry) || sqlite3_step(stmt.get()) != SQLITE_DONE) return std::nullopt;
  // An upsert that updated an entry leaves no new row id; the entry is then found by its place.
  Statement id(db, "SELECT id FROM files WHERE area = ?1 AND name = ?2");
  if (!id.Ok() || !id.Bind(1, entry.area) || !id.Bind(2, entry.name) ||
      sqlite3_step(id.get()) != SQLITE_ROW) {
    return std::nullopt;
  }
  return sqlite3_column_int64(id.get(), 0);
}

}  // namespace

std::string HashText(const ContentHash& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : hash) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::optional<ContentHash> HashFile(const dos::Dos& dos, std::string_view dos_path) {
  dos::RecordFile file;
  if (file.Open(dos, dos_path, 1, dos::RecordAccess::kRead) != dos::kOk) return std::nullopt;
  const std::uint64_t size = file.RecordCount();
  sha256_ctx context;
  sha256_init(&context);
  std::vector<std::uint8_t> chunk(kHashChunkBytes);
  std::uint64_t done = 0;
  while (done < size) {
    const std::size_t got = file.ReadRecords(done, chunk.size(), chunk);
    // A file cut short while it is read has no digest that stands for it.
    if (got == 0) return std::nullopt;
    sha256_update(&context, got, chunk.data());
    done += got;
  }
  file.Close();
  ContentHash hash;
  sha256_digest(&context, hash.size(), hash.data());
  return hash;
}

std::optional<ContentIndex> ContentIndex::Open(const std::string& host_path, Access access,
                                               std::string& error) {
  sqlite3* db = nullptr;
  const int flags = access == Access::kReadOnly ? SQLITE_OPEN_READONLY
                                                : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(host_path.c_str(), &db, flags | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    error = ErrorOf(db);
    sqlite3_close(db);
    return std::nullopt;
  }
  ContentIndex index(db);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // In WAL mode a commit without its own sync still never damages the index; what a power
  // failure can take is the last entries, after which a copy is let in, never one refused.
  Execute(db, "PRAGMA synchronous = NORMAL", error);
  if (access == Access::kReadWrite) {
    // WAL lets the nodes read while one of them writes; the mode stays with the file.
    const std::string schema = std::string("BEGIN IMMEDIATE;") + kSchema + "COMMIT;";
    if (!ExecuteWaiting(db, "PRAGMA journal_mode = WAL", kBusyTimeoutMs, error) ||
        !ExecuteWaiting(db, schema.c_str(), kBusyTimeoutMs, error)) {
      return std::nullopt;
    }
  } else {
    // Reading the schema is what tells a file that is no index from one that is.
    Statement probe(db, "SELECT count(*) FROM files WHERE 0");
    if (!probe.Ok() || sqlite3_step(probe.get()) != SQLITE_ROW) {
      error = ErrorOf(db);
      return std::nullopt;
    }
  }
  return index;
}

ContentIndex::ContentIndex(ContentIndex&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

ContentIndex& ContentIndex::operator=(ContentIndex&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

ContentIndex::~ContentIndex() {
  sqlite3_close(db_);
}

std::optional<ContentClaim> ContentIndex::Claim(const IndexEntry& entry, const FileLookout& lookout,
                                                std::string& error) {
  WriteTransaction transaction(db_, error);
  if (!transaction.Open()) return std::nullopt;
  const std::optional<std::vector<IndexEntry>> known = EntriesOfHash(db_, entry.hash);
  if (!known) {
    error = ErrorOf(db_);
    return std::nullopt;
  }
  ContentClaim claim;
  for (const IndexEntry& other : *known) {
    // The upload's own place is not another file: its entry is the one this claim replaces.
    if (other.area == entry.area && other.name == entry.name) continue;
    const FileState state = lookout(other);
    if (state == FileState::kThere) {
      claim.duplicate_of = other;
      break;
    }
    if (state == FileState::kGone && !RemoveEntry(db_, other.id)) {
      error = ErrorOf(db_);
      return std::nullopt;
    }
  }
  if (!claim.duplicate_of) {
    const std::optional<std::int64_t> id = InsertEntry(db_, entry);
    if (!id) {
      error = ErrorOf(db_);
      return std::nullopt;
    }
    claim.recorded_id = *id;
  }
  if (!transaction.Commit(error)) return std::nullopt;
  return claim;
}

std::optional<std::optional<IndexEntry>> ContentIndex::Find(const ContentHash& hash,
                                                            const FileLookout& lookout,
                                                            std::string& error) {
  const std::optional<std::vector<IndexEntry>> known = EntriesOfHash(db_, hash);
  if (!known) {
    error = ErrorOf(db_);
    return std::nullopt;
  }
  for (const IndexEntry& other : *known) {
    if (lookout(other) == FileState::kThere) return std::optional<IndexEntry>(other);
  }
  return std::optional<IndexEntry>();
}

std::optional<std::int64_t> ContentIndex::Record(const IndexEntry& entry, std::string& error) {
  WriteTransaction transaction(db_, error);
  if (!transaction.Open()) return std::nullopt;
  const std::optional<std::int64_t> id = InsertEntry(db_, entry);
  if (!id) {
    error = ErrorOf(db_);
    return std::nullopt;
  }
  if (!transaction.Commit(error)) return std::nullopt;
  return id;
}

std::optional<bool> ContentIndex::RecordFound(const IndexEntry& entry, std::string& error) {
  WriteTransaction transaction(db_, error);
  if (!transaction.Open()) return std::nullopt;
  Statement stmt(db_,
                 "INSERT INTO files (sha256, stored_sha256, area, name, dir_file, added)"
                 " VALUES (?1, ?6, ?2, ?3, ?4, ?5) ON CONFLICT (area, name) DO UPDATE SET"
                 " sha256 = excluded.sha256, stored_sha256 = excluded.stored_sha256,"
                 " dir_file = excluded.dir_file, added = excluded.added"
                 " WHERE files.stored_sha256 != excluded.stored_sha256");
  if (!BindEntry(stmt, entry) || sqlite3_step(stmt.get()) != SQLITE_DONE) {
    error = ErrorOf(db_);
    return std::nullopt;
  }
  const bool added = sqlite3_changes(db_) > 0;
  if (!transaction.Commit(error)) return std::nullopt;
  return added;
}

bool ContentIndex::UpdateFile(std::int64_t id, std::string_view name, const ContentHash& stored,
                              std::string& error) {
  WriteTransaction transaction(db_, error);
  if (!transaction.Open()) return false;
  Statement stmt(db_, "UPDATE OR REPLACE files SET name = ?2, stored_sha256 = ?3 WHERE id = ?1");
  if (!stmt.Ok() || !stmt.Bind(1, id) || !stmt.Bind(2, name) || !stmt.Bind(3, stored) ||
      sqlite3_step(stmt.get()) != SQLITE_DONE) {
    error = ErrorOf(db_);
    return false;
  }
  return transaction.Commit(error);
}

std::optional<std::size_t> ContentIndex::ForgetGone(
    std::string_view area, const std::function<bool(const IndexEntry&)>& still_there,
    std::string& error) {
  WriteTransaction transaction(db_, error);
  if (!transaction.Open()) return std::nullopt;
  const std::optional<std::vector<IndexEntry>> entries = EntriesOf(area, error);
  if (!entries) return std::nullopt;
  std::size_t removed = 0;
  for (const IndexEntry& entry : *entries) {
    if (still_there(entry)) continue;
    if (!RemoveEntry(db_, entry.id)) {
      error = ErrorOf(db_);
      return std::nullopt;
    }
    ++removed;
  }
  if (!transaction.Commit(error)) return std::nullopt;
  return removed;
}

std::optional<std::vector<IndexEntry>> ContentIndex::EntriesOf(std::string_view area,
                                                               std::string& error) {
  const std::string sql = std::string(kColumns) + " WHERE area = ?1 ORDER BY name";
  Statement stmt(db_, sql.c_str());
  std::optional<std::vector<IndexEntry>> rows;
  if (stmt.Ok() && stmt.Bind(1, area)) rows = AllRows(stmt);
  if (!rows) error = ErrorOf(db_);
  return rows;
}

std::optional<std::string> ContentIndexPath(const dos::Environment& env, const dos::Dos& dos,
                                            std::string_view start_dir) {
  const std::optional<std::string> setting = env.Get("KELVANE_INDEX");
  // A relative path would follow the current directory, which the stages move.
  if (setting && !setting->empty()) {
    if ((*setting)[0] != '/') return std::nullopt;
    return *setting;
  }
  std::string path(start_dir);
  if (!path.ends_with('\\')) path += '\\';
  const dos::Resolved resolved =
      dos.ResolvePath(path + std::string(kDefaultIndexName), dos::PathUse::kCreate);
  if (resolved.error != dos::kOk) return std::nullopt;
  return resolved.host_path;
}

bool DuplicatesHeld(const dos::Environment& env) {
  return env.Get("KELVANE_DUPES") == "hold";
}

namespace {

// The whole host as drive C:, so that an entry recorded by any node, under any drive map,
// is looked at by its host path.
struct HostView {
  HostView()
      : dos([] {
          dos::DriveMap whole;
          whole.Map('C', "/");
          return whole;
        }()) {}
  dos::Dos dos;
};

std::optional<std::string> AreaDosPath(const dos::Dos& dos, const IndexEntry& entry) {
  if (entry.area.empty() || entry.area[0] != '/') return std::nullopt;
  return dos.Drives().DosFormOf(entry.area);
}

// The name must name one entry of the area, nothing below or above it.
bool IsOneName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:*?") == std::string_view::npos;
}

}  // namespace

FileState LookAtEntryFile(const IndexEntry& entry) {
  const HostView host;
  const std::optional<std::string> area = AreaDosPath(host.dos, entry);
  std::uint8_t attributes = 0;
  if (!area || !IsOneName(entry.name) || host.dos.GetAttributes(*area, attributes) != dos::kOk ||
      (attributes & dos::kAttrDirectory) == 0) {
    return FileState::kUnknown;
  }
  const std::string file = (area->ends_with('\\') ? *area : *area + "\\") + entry.name;
  return host.dos.FileSize(file) ? FileState::kThere : FileState::kGone;
}

FileState LookAtEntryContents(const IndexEntry& entry) {
  const FileState state = LookAtEntryFile(entry);
  if (state != FileState::kThere) return state;
  const HostView host;
  const std::optional<std::string> file = host.dos.Drives().DosFormOf(EntryHostPath(entry));
  const std::optional<ContentHash> now = file ? HashFile(host.dos, *file) : std::nullopt;
  return now && *now == entry.stored ? FileState::kThere : FileState::kUnknown;
}

std::string EntryHostPath(const IndexEntry& entry) {
  const std::string plain = entry.area + "/" + entry.name;
  const HostView host;
  const std::optional<std::string> area = AreaDosPath(host.dos, entry);
  if (!area || !IsOneName(entry.name)) return plain;
  const dos::Resolved resolved = host.dos.ResolvePath(
      (area->ends_with('\\') ? *area : *area + "\\") + entry.name, dos::PathUse::kExisting);
  return resolved.error == dos::kOk ? resolved.host_path : plain;
}

std::optional<std::string> AreaHostDir(const dos::Dos& dos, std::string_view upload_dir) {
  std::string dir(upload_dir);
  while (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
  const dos::Resolved resolved = dos.ResolvePath(dir, dos::PathUse::kExisting);
  if (resolved.error != dos::kOk) return std::nullopt;
  std::string host = resolved.host_path;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

std::optional<std::string> CheckIndexPath(const dos::Environment& env) {
  if (!DuplicatesHeld(env)) return std::nullopt;
  dos::DriveMap whole;
  whole.Map('C', "/");
  const dos::Dos here = dos::Dos::FromHost(whole);
  return ContentIndexPath(env, here, here.CurrentDirectory());
}

std::optional<std::optional<std::string>> LookUpDuplicate(const std::string& index_path,
                                                          const std::string& host_file) {
  const HostView host;
  const std::optional<std::string> file = host.dos.Drives().DosFormOf(host_file);
  const std::optional<ContentHash> hash =
      file ? HashFile(host.dos, *file) : std::optional<ContentHash>();
  if (!hash) return std::nullopt;
  std::string error;
  std::optional<ContentIndex> index =
      ContentIndex::Open(index_path, ContentIndex::Access::kReadOnly, error);
  if (!index) return std::nullopt;
  // The file checked may be one of the board's own; it is no duplicate of itself.
  const auto elsewhere = [&host_file](const IndexEntry& entry) {
    if (EntryHostPath(entry) == host_file) return FileState::kUnknown;
    return LookAtEntryContents(entry);
  };
  const std::optional<std::optional<IndexEntry>> found = index->Find(*hash, elsewhere, error);
  if (!found) return std::nullopt;
  if (!*found) return std::optional<std::string>();
  return std::optional<std::string>(EntryHostPath(**found));
}

}  // namespace kelvane::scanner
