#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/dos/files.h"
#include "platform/dos/host_fs.h"

namespace kelvane::dos {

namespace {

using host::EntryType;
using host::FollowLink;

constexpr char kCtrlZ = 0x1A;
constexpr std::size_t kTextBufferBytes = 4096;

enum class OpenKind { kRead, kReadWrite, kCreate, kCreateNew, kAppend };

// Opens a DOS path on the host with the checks DOS makes: a directory cannot be opened as a
// file, a read-only file cannot be opened for writing, and a file is never created or cut
// through a symbolic link. DOS has no FIFOs, sockets or devices: such an entry is no file
// (2), and opening one must never wait for a writer or a reader that never comes.
IoResult OpenHostFile(const Dos& dos, std::string_view dos_path, OpenKind kind, int& fd) {
  fd = -1;
  const Resolved resolved = dos.ResolvePath(
      dos_path, kind == OpenKind::kCreate || kind == OpenKind::kCreateNew ? PathUse::kCreate
                                                                          : PathUse::kExisting);
  if (resolved.error != kOk) return resolved.error;
  // An exclusive create is refused by any entry in the way (5), this kind too.
  const host::EntryInfo info = host::Stat(resolved.host_path, FollowLink::kYes);
  if (info.type == EntryType::kOther && kind != OpenKind::kCreateNew) return kFileNotFound;
  // A create cuts the file short as it opens it: a read-only file must be refused before. Any
  // other open changes nothing, so its file is looked at once it is open.
  const bool creates = kind == OpenKind::kCreate || kind == OpenKind::kCreateNew;
  if (creates) {
    if (info.type == EntryType::kDirectory) return kAccessDenied;
    if (info.type == EntryType::kFile && !info.owner_writable) return kAccessDenied;
  }
  // Non-blocking and never a controlling terminal: what is found at the name may have changed
  // since the look above.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (kind) {
    case OpenKind::kRead:
      flags |= O_RDONLY;
      break;
    case OpenKind::kReadWrite:
      flags |= O_RDWR;
      break;
    case OpenKind::kCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW;
      break;
    case OpenKind::kCreateNew:
      flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND;
      break;
    case OpenKind::kAppend:
      flags |= O_RDWR | O_APPEND;
      break;
  }
  fd = open(resolved.host_path.c_str(), flags, 0666);
  if (fd < 0) {
    // A socket, or a device without its driver, refuses any open.
    return errno == ENXIO || errno == ENODEV ? kFileNotFound : DosErrorFromErrno(errno);
  }
  struct stat st {};
  IoResult refusal = kOk;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    refusal = kAccessDenied;
  } else if (!S_ISREG(st.st_mode)) {
    refusal = kFileNotFound;
  } else if (kind != OpenKind::kRead && (st.st_mode & S_IWUSR) == 0) {
    refusal = kAccessDenied;
  } else if (const int status = fcntl(fd, F_GETFL);
             status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    refusal = DosErrorFromErrno(errno);
  }
  if (refusal != kOk) {
    close(fd);
    fd = -1;
  }
  return refusal;
}

// Reads until `bytes` is full or the file ends; -1 on a read error.
ssize_t ReadFully(int fd, std::uint8_t* data, std::size_t bytes, off_t offset) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n = pread(fd, data + done, bytes - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool WriteFully(int fd, const char* data, std::size_t bytes, std::optional<off_t> offset) {
  std::size_t done = 0;
  while (done < bytes) {
    const ssize_t n =
        offset ? pwrite(fd, data + done, bytes - done, *offset + static_cast<off_t>(done))
               : write(fd, data + done, bytes - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

IoResult CloseFd(int& fd) {
  const int rc = close(fd);
  fd = -1;
  return rc == 0 ? kOk : DosErrorFromErrno(errno);
}

}  // namespace

// ---- RecordFile ----

RecordFile::RecordFile(RecordFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), record_size_(other.record_size_), access_(other.access_) {}

RecordFile& RecordFile::operator=(RecordFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    record_size_ = other.record_size_;
    access_ = other.access_;
  }
  return *this;
}

RecordFile::~RecordFile() {
  if (fd_ >= 0) close(fd_);
}

IoResult RecordFile::Open(const Dos& dos, std::string_view dos_path, std::size_t record_size,
                          RecordAccess access) {
  if (fd_ >= 0) Close();
  record_size_ = std::max<std::size_t>(record_size, 1);
  access_ = access;
  return OpenHostFile(dos, dos_path,
                      access == RecordAccess::kRead ? OpenKind::kRead : OpenKind::kReadWrite, fd_);
}

IoResult RecordFile::Create(const Dos& dos, std::string_view dos_path, std::size_t record_size) {
  if (fd_ >= 0) Close();
  record_size_ = std::max<std::size_t>(record_size, 1);
  access_ = RecordAccess::kReadWrite;
  return OpenHostFile(dos, dos_path, OpenKind::kCreate, fd_);
}

namespace {

// The byte offset of record `record_no`; nullopt past what a host offset can hold.
std::optional<off_t> RecordOffset(std::uint64_t record_no, std::size_t record_size) {
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (record_no > kMaxOffset / record_size) return std::nullopt;
  return static_cast<off_t>(record_no * record_size);
}

}  // namespace

IoResult RecordFile::Read(std::uint64_t record_no, std::span<std::uint8_t> record) {
  if (fd_ < 0) return kFileNotOpen;
  if (record.size() != record_size_) return kDiskReadError;
  const std::optional<off_t> offset = RecordOffset(record_no, record_size_);
  if (!offset) return kDiskReadError;
  const ssize_t n = ReadFully(fd_, record.data(), record.size(), *offset);
  return n == static_cast<ssize_t>(record.size()) ? kOk : kDiskReadError;
}

std::size_t RecordFile::ReadRecords(std::uint64_t first, std::size_t count,
                                    std::span<std::uint8_t> buffer) {
  if (fd_ < 0) return 0;
  const std::size_t wanted = std::min(count, buffer.size() / record_size_);
  const std::optional<off_t> offset = RecordOffset(first, record_size_);
  if (!offset) return 0;
  const ssize_t n = ReadFully(fd_, buffer.data(), wanted * record_size_, *offset);
  if (n <= 0) return 0;
  return static_cast<std::size_t>(n) / record_size_;
}

IoResult RecordFile::Write(std::uint64_t record_no, std::span<const std::uint8_t> record) {
  if (fd_ < 0) return kFileNotOpen;
  if (access_ == RecordAccess::kRead) return kFileNotOpenForOutput;
  if (record.size() != record_size_) return kDiskWriteError;
  if (record_no > RecordCount()) return kDiskReadError;
  const std::optional<off_t> offset = RecordOffset(record_no, record_size_);
  if (!offset) return kDiskWriteError;
  return WriteFully(fd_, reinterpret_cast<const char*>(record.data()), record.size(), *offset)
             ? kOk
             : kDiskWriteError;
}

std::uint64_t RecordFile::RecordCount() const {
  if (fd_ < 0) return 0;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size) / record_size_;
}

IoResult RecordFile::Close() {
  if (fd_ < 0) return kFileNotOpen;
  return CloseFd(fd_);
}

// ---- TextFile ----

TextFile::TextFile(TextFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      mode_(std::exchange(other.mode_, Mode::kClosed)),
      write_error_(other.write_error_),
      buffer_(std::move(other.buffer_)),
      read_pos_(other.read_pos_),
      read_eof_(other.read_eof_) {}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) Close();
    fd_ = std::exchange(other.fd_, -1);
    mode_ = std::exchange(other.mode_, Mode::kClosed);
    write_error_ = other.write_error_;
    buffer_ = std::move(other.buffer_);
    read_pos_ = other.read_pos_;
    read_eof_ = other.read_eof_;
  }
  return *this;
}

TextFile::~TextFile() {
  if (fd_ >= 0) Close();
}

IoResult TextFile::OpenRead(const Dos& dos, std::string_view dos_path) {
  if (fd_ >= 0) Close();
  buffer_.clear();
  read_pos_ = 0;
  read_eof_ = false;
  write_error_ = kOk;
  const IoResult result = OpenHostFile(dos, dos_path, OpenKind::kRead, fd_);
  mode_ = result == kOk ? Mode::kRead : Mode::kClosed;
  return result;
}

IoResult TextFile::Rewrite(const Dos& dos, std::string_view dos_path) {
  return OpenForWrite(dos, dos_path, WriteStart::kTruncate);
}

IoResult TextFile::Append(const Dos& dos, std::string_view dos_path) {
  return OpenForWrite(dos, dos_path, WriteStart::kAppend);
}

IoResult TextFile::CreateNew(const Dos& dos, std::string_view dos_path) {
  return OpenForWrite(dos, dos_path, WriteStart::kCreateNew);
}

namespace {

// Makes `host_path` with `first_lines` in it at once: written under a hidden name beside it,
// then linked into place, which fails when the name exists. The descriptor, set to append, in
// `fd`; 0, EEXIST when the name was taken, or another errno.
int PublishNewFile(const std::string& host_path, std::string_view first_lines, int& fd) {
  fd = -1;
  const std::size_t slash = host_path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : host_path.substr(0, slash);
  const std::string name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
  std::string staging = dir + "/." + name + ".XXXXXX";
  const int made = mkostemp(staging.data(), O_CLOEXEC);
  if (made < 0) return errno;
  const mode_t mask = umask(0);
  umask(mask);
  int error_number = 0;
  if (fchmod(made, 0666 & ~mask) != 0 ||
      !WriteFully(made, first_lines.data(), first_lines.size(), std::nullopt)) {
    error_number = errno != 0 ? errno : EIO;
  } else if (link(staging.c_str(), host_path.c_str()) != 0) {
    error_number = errno;
  } else if (fcntl(made, F_SETFL, O_APPEND) != 0) {
    error_number = errno;
  }
  unlink(staging.c_str());
  if (error_number != 0) {
    close(made);
    return error_number;
  }
  fd = made;
  return 0;
}

}  // namespace

IoResult TextFile::AppendOrCreate(const Dos& dos, std::string_view dos_path, FileCreated& created,
                                  std::string_view first_lines) {
  created = FileCreated::kNo;
  // Missing, then made by another process before our create: append to theirs. Each turn
  // needs the file to vanish again, so a few are plenty.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const IoResult appended = Append(dos, dos_path);
    if (appended != kFileNotFound) return appended;
    const Resolved resolved = dos.ResolvePath(dos_path, PathUse::kCreate);
    if (resolved.error != kOk) return resolved.error;
    if (!first_lines.empty()) {
      int fd = -1;
      const int published = PublishNewFile(resolved.host_path, first_lines, fd);
      if (published == 0) {
        if (fd_ >= 0) Close();
        fd_ = fd;
        buffer_.clear();
        write_error_ = kOk;
        mode_ = Mode::kWrite;
        created = FileCreated::kYes;
        return kOk;
      }
      if (published == EEXIST) continue;
      // A file system without hard links: made empty, then the lines, as close as it gets.
    }
    const IoResult made = CreateNew(dos, dos_path);
    if (made == kOk) {
      created = FileCreated::kYes;
      if (!first_lines.empty()) Write(first_lines);
      return kOk;
    }
    if (host::Stat(resolved.host_path, FollowLink::kNo).type == EntryType::kMissing) return made;
  }
  return Append(dos, dos_path);
}

IoResult TextFile::OpenForWrite(const Dos& dos, std::string_view dos_path, WriteStart start) {
  if (fd_ >= 0) Close();
  buffer_.clear();
  write_error_ = kOk;
  mode_ = Mode::kClosed;
  OpenKind kind = OpenKind::kCreate;
  if (start == WriteStart::kAppend) kind = OpenKind::kAppend;
  if (start == WriteStart::kCreateNew) kind = OpenKind::kCreateNew;
  const IoResult result = OpenHostFile(dos, dos_path, kind, fd_);
  if (result != kOk) return result;
  if (start == WriteStart::kAppend) {
    // Files written by DOS editors often end with Ctrl-Z; text appended after it would be
    // invisible to every DOS reader, so the file ends at the first Ctrl-Z of its last block.
    struct stat st {};
    if (fstat(fd_, &st) == 0 && st.st_size > 0) {
      const off_t tail = std::min<off_t>(st.st_size, 128);
      std::uint8_t block[128];
      const ssize_t n = ReadFully(fd_, block, static_cast<std::size_t>(tail), st.st_size - tail);
      if (n == tail) {
        std::uint8_t* const end = block + tail;
        std::uint8_t* const z = std::find(block, end, static_cast<std::uint8_t>(kCtrlZ));
        if (z != end && ftruncate(fd_, st.st_size - tail + (z - block)) != 0) {
          const IoResult error = DosErrorFromErrno(errno);
          CloseFd(fd_);
          return error;
        }
      }
    }
  }
  mode_ = Mode::kWrite;
  return kOk;
}

IoResult TextFile::Flush() {
  if (buffer_.empty() || write_error_ != kOk) {
    buffer_.clear();
    return write_error_;
  }
  if (!WriteFully(fd_, buffer_.data(), buffer_.size(), std::nullopt)) {
    write_error_ = kDiskWriteError;
  }
  buffer_.clear();
  return write_error_;
}

IoResult TextFile::Write(std::string_view bytes) {
  if (mode_ == Mode::kClosed) return kFileNotOpen;
  if (mode_ != Mode::kWrite) return kFileNotOpenForOutput;
  if (write_error_ != kOk) return write_error_;
  buffer_.append(bytes);
  if (buffer_.size() >= kTextBufferBytes) return Flush();
  return kOk;
}

IoResult TextFile::WriteLine(std::string_view bytes) {
  if (mode_ == Mode::kClosed) return kFileNotOpen;
  if (mode_ != Mode::kWrite) return kFileNotOpenForOutput;
  if (write_error_ != kOk) return write_error_;
  buffer_.append(bytes);
  buffer_.append("\r\n");
  return Flush();
}

std::optional<char> TextFile::ReadChar() {
  if (mode_ != Mode::kRead) return std::nullopt;
  if (read_pos_ >= buffer_.size()) {
    if (read_eof_) return std::nullopt;
    buffer_.resize(kTextBufferBytes);
    ssize_t n = 0;
    do {
      n = read(fd_, buffer_.data(), buffer_.size());
    } while (n < 0 && errno == EINTR);
    buffer_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    read_pos_ = 0;
    if (n <= 0) {
      read_eof_ = true;
      return std::nullopt;
    }
  }
  return buffer_[read_pos_++];
}

IoResult TextFile::ReadAll(std::string& out) {
  out.clear();
  if (mode_ == Mode::kClosed) return kFileNotOpen;
  if (mode_ != Mode::kRead) return kFileNotOpenForInput;
  out.assign(buffer_, std::min(read_pos_, buffer_.size()));
  buffer_.clear();
  read_pos_ = 0;
  char chunk[kTextBufferBytes];
  while (!read_eof_) {
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kDiskReadError;
    }
    if (n == 0) {
      read_eof_ = true;
      break;
    }
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return kOk;
}

IoResult TextFile::Close() {
  if (mode_ == Mode::kClosed || fd_ < 0) return kFileNotOpen;
  IoResult result = mode_ == Mode::kWrite ? Flush() : kOk;
  const IoResult closed = CloseFd(fd_);
  // A close that fails after writing is a lost write (NFS, quotas): DOS calls that 101.
  if (result == kOk && closed != kOk) result = mode_ == Mode::kWrite ? kDiskWriteError : closed;
  mode_ = Mode::kClosed;
  buffer_.clear();
  return result;
}

std::optional<std::string> ReadWholeFile(const Dos& dos, std::string_view dos_path,
                                         IoResult* error) {
  TextFile file;
  std::string contents;
  IoResult result = file.OpenRead(dos, dos_path);
  if (result == kOk) result = file.ReadAll(contents);
  if (file.IsOpen()) file.Close();
  if (error != nullptr) *error = result;
  if (result != kOk) return std::nullopt;
  return contents;
}

}  // namespace kelvane::dos
