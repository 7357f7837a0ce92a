#pragma once
// The layout of a ZIP file, read by us before any unpacker sees it: unzip and ClamAV follow the
// central directory, many unpackers on a caller's machine stream the local headers. A ZIP that
// the two ways could read differently gets no verdict.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::tools {

/// Random access to the bytes of a file (or of a string, in tests).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  /// The `count` bytes at `at`; false when they are not all there.
  virtual bool Read(std::uint64_t at, std::size_t count, std::string& out) const = 0;
};

/// The bytes of a string.
class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool Read(std::uint64_t at, std::size_t count, std::string& out) const override;

 private:
  std::string_view bytes_;
};

/// The bytes of a host file, read as they are asked for.
class FileSource : public ByteSource {
 public:
  /// Opens `path`; ok() false when it cannot be opened.
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  bool ok() const { return file_ != nullptr; }
  std::uint64_t Size() const override { return size_; }
  bool Read(std::uint64_t at, std::size_t count, std::string& out) const override;

 private:
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
};

/// What the walk says about a file.
enum class ZipShape {
  kConsistent,  ///< every byte after the prefix belongs to a listed entry or to the directory
  kAmbiguous,   ///< two unpackers could read it differently: no verdict, whatever a tool says
  kUnreadable   ///< not a ZIP we can walk (damaged, split, not a ZIP): the tool's test decides
};

/// One entry of the central directory.
struct ZipEntryFacts {
  std::string name;
  int method = 0;
  bool encrypted = false;
};

/// The result of ReadZipStructure.
struct ZipStructure {
  ZipShape shape = ZipShape::kUnreadable;
  std::string reason;  ///< for kAmbiguous and kUnreadable, in words for the SysOp
  std::vector<ZipEntryFacts> entries;
  std::uint64_t prefix_bytes = 0;  ///< before the first local header (a self-extractor's stub)
};

/// Walks the end record (ZIP64 too), the central directory and every local header with its data
/// and data descriptor. kAmbiguous for a local header the directory does not list (also one
/// hidden in the prefix), entries that overlap, bytes between entries, between the last entry
/// and the directory or after the end record beyond its comment, a local header whose name,
/// method, encryption or sizes differ from its directory entry, offsets that do not match where
/// the parts are, and an end record count that the directory does not hold. Bytes before the
/// first local header are allowed.
ZipStructure ReadZipStructure(const ByteSource& source);

/// The compression methods Debian's unzip reads: stored, shrunk, imploded, deflated, deflate64
/// and bzip2.
bool UnzipReadsMethod(int method);

}  // namespace kelvane::tools
