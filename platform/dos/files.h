#pragma once
// Typed files of fixed-size records and text files, with Turbo Pascal's semantics and I/O
// results. Each object owns one host file descriptor and closes it when destroyed. Only regular
// host files are files: a FIFO, socket or device under the name is "file not found" (2) to every
// open here, and no open ever waits on one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos/dos.h"
#include "platform/dos/errors.h"

namespace kelvane::dos {

/// How Reset opens a typed file (Turbo Pascal's FileMode 0 or 2).
enum class RecordAccess { kRead, kReadWrite };

/// A Pascal "file of T": fixed-size records numbered from 0. Move-only.
class RecordFile {
 public:
  RecordFile() = default;
  RecordFile(RecordFile&& other) noexcept;
  RecordFile& operator=(RecordFile&& other) noexcept;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  /// Reset: opens an existing file. Returns 0, 2 (also for a FIFO, socket or device), 3, 5 (a
  /// directory, or a read-only file opened for kReadWrite), 4 or the host's error. `record_size`
  /// must be at least 1.
  IoResult Open(const Dos& dos, std::string_view dos_path, std::size_t record_size,
                RecordAccess access);

  /// Rewrite: creates the file or cuts it to zero length, opened for reading and writing. A
  /// symbolic link in its place is never followed (3). Returns 0, 2 (a FIFO, socket or device
  /// holds the name), 3, 5 (read-only file or a directory) or the host's error.
  IoResult Create(const Dos& dos, std::string_view dos_path, std::size_t record_size);

  /// Whether the file is open.
  bool IsOpen() const { return fd_ >= 0; }

  /// Reads record `record_no` into `record` (its size must be the record size). Returns 0,
  /// 100 when the record lies past the end (or is cut short), 103 when not open.
  IoResult Read(std::uint64_t record_no, std::span<std::uint8_t> record);

  /// Reads up to `count` records from `first` into `buffer` (at least count * record size
  /// bytes) with as few host reads as possible. Returns how many whole records were read:
  /// fewer at the end of the file, 0 at or past it, when not open, or on a read error.
  std::size_t ReadRecords(std::uint64_t first, std::size_t count, std::span<std::uint8_t> buffer);

  /// Writes record `record_no` (at most one past the last record, which appends). Returns 0,
  /// 100 for a record number beyond the end, 101 for a failed or short write, 103 when not
  /// open, 105 when opened for reading only.
  IoResult Write(std::uint64_t record_no, std::span<const std::uint8_t> record);

  /// FileSize: the number of whole records (64 bits: a file of bytes may hold more than 4 Gi of
  /// them); 0 when not open.
  std::uint64_t RecordCount() const;

  /// Close: 0, or 103 when not open.
  IoResult Close();

 private:
  int fd_ = -1;
  std::size_t record_size_ = 1;
  RecordAccess access_ = RecordAccess::kRead;
};

/// Whether a call made the file it opened.
enum class FileCreated { kNo, kYes };

/// A Pascal text file, opened by Reset (read), Rewrite or Append (write). Writes are buffered
/// and the first failure is kept: Close reports it as 101. Move-only.
class TextFile {
 public:
  TextFile() = default;
  TextFile(TextFile&& other) noexcept;
  TextFile& operator=(TextFile&& other) noexcept;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  /// Closes the file if open; a write failure at this point is lost (call Close to see it).
  ~TextFile();

  /// Reset: opens an existing file for reading. Returns 0, 2 (also for a FIFO, socket or
  /// device), 3, 5 (a directory) or the host's error.
  IoResult OpenRead(const Dos& dos, std::string_view dos_path);

  /// Rewrite: creates the file or cuts it to zero length, for writing. A symbolic link in its
  /// place is never followed (3). Returns 0, 2 (a FIFO, socket or device holds the name), 3, 5
  /// (read-only file or a directory) or the host's error.
  IoResult Rewrite(const Dos& dos, std::string_view dos_path);

  /// Append: opens an existing file for writing at its end. As Turbo Pascal does, a Ctrl-Z in
  /// the last 128 bytes ends the file there (the next text replaces it). Returns 0, 2 when the
  /// file is missing or no regular file, 3, 5 (read-only file or a directory) or the host's error.
  IoResult Append(const Dos& dos, std::string_view dos_path);

  /// Creates a file that must not exist yet, for writing; two processes can never both create
  /// one name. Never follows a symbolic link. Returns 0, 5 when any entry of that name exists
  /// (or a read-only file or directory is in the way), 3, or the host's error.
  IoResult CreateNew(const Dos& dos, std::string_view dos_path);

  /// Append, creating the file when it is missing: an existing file is never cut, even by a
  /// process that found it missing a moment before (another one may have made it and written
  /// to it since). A file made here holds `first_lines` (a header) before any other process
  /// can see it, so it opens the file whoever appends at the same moment. `created` tells
  /// whether this call made the file. Results as Append; 2 only when a FIFO, socket or device
  /// holds the name.
  IoResult AppendOrCreate(const Dos& dos, std::string_view dos_path, FileCreated& created,
                          std::string_view first_lines = {});

  /// Whether the file is open.
  bool IsOpen() const { return fd_ >= 0; }

  /// Write: adds bytes. Returns 0, 101 when this or an earlier write failed, 103 when not
  /// open, 105 when opened for reading.
  IoResult Write(std::string_view bytes);

  /// WriteLn: adds bytes and CR LF, and sends what this line holds (with any text a Write put
  /// before it) to the host in one write, so that lines of several processes appending to one
  /// file never interleave. Results as Write.
  IoResult WriteLine(std::string_view bytes);

  /// The next byte, or nullopt at the end of the file, on a read error, or when not open
  /// for reading.
  std::optional<char> ReadChar();

  /// Reads everything from the current position to the end into `out` (replacing it).
  /// Returns 0, 100 on a read error, 103 when not open, 104 when opened for writing.
  IoResult ReadAll(std::string& out);

  /// Close: flushes and closes. Returns 0, 101 when a write or the flush failed, 103 when not
  /// open.
  IoResult Close();

 private:
  enum class Mode { kClosed, kRead, kWrite };
  enum class WriteStart { kTruncate, kAppend, kCreateNew };
  IoResult Flush();
  IoResult OpenForWrite(const Dos& dos, std::string_view dos_path, WriteStart start);

  int fd_ = -1;
  Mode mode_ = Mode::kClosed;
  IoResult write_error_ = kOk;
  std::string buffer_;
  std::size_t read_pos_ = 0;
  bool read_eof_ = false;
};

/// Reads a whole file (a list file, say) into memory. Returns nullopt when it cannot be opened
/// or read, with the I/O result in `*error` when `error` is not null (0 on success).
std::optional<std::string> ReadWholeFile(const Dos& dos, std::string_view dos_path,
                                         IoResult* error = nullptr);

}  // namespace kelvane::dos
