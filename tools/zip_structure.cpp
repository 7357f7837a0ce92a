/*
 * Checks that a ZIP tells the same story to a reader that starts from its directory and to one
 * that streams from its front. ReadZipStructure follows the records backwards, from the end record
 * through an optional ZIP64 record to the central directory, then visits each local header the
 * directory names and requires the entries to fill the file without gap or overlap. The bytes come
 * through a ByteSource, whose Read either delivers the full count or fails. The first check that
 * fails decides the result: unreadable for parts that are missing, damaged or split over disks,
 * ambiguous for parts that contradict each other.
 */
#include "tools/zip_structure.h"

#include <algorithm>
#include <optional>

namespace kelvane::tools {

namespace {

constexpr std::string_view kLocalSignature = "PK\x03\x04";
constexpr std::string_view kCentralSignature = "PK\x01\x02";
constexpr std::string_view kEndSignature = "PK\x05\x06";
constexpr std::string_view kZip64EndSignature = "PK\x06\x06";
constexpr std::string_view kZip64LocatorSignature = "PK\x06\x07";
constexpr std::string_view kDescriptorSignature = "PK\x07\x08";

// Fixed parts of the records.
constexpr std::size_t kLocalBytes = 30;
constexpr std::size_t kCentralBytes = 46;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kZip64EndBytes = 56;
constexpr std::size_t kZip64LocatorBytes = 20;
constexpr std::size_t kMostCommentBytes = 0xFFFF;
// A 32-bit field holding this value, or a 16-bit one holding the next, says that the real number
// is in a ZIP64 record.
constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;
constexpr std::uint16_t kZip64Marker16 = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// General purpose flags.
constexpr unsigned kFlagEncrypted = 1u << 0;
constexpr unsigned kFlagDescriptor = 1u << 3;
constexpr unsigned kFlagStrongEncryption = 1u << 6;
constexpr int kMethodAes = 99;

// Largest stub searched byte by byte for a hidden local header.
constexpr std::size_t kScanChunk = 1 << 20;

// Reads a little-endian number of up to 8 bytes: 2C 01 gives 300. The caller must have made sure
// that at + width lies within the bytes, as nothing is checked here.
std::uint64_t Le(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended, and the
    // widening comes before the shift because shifts reach 56 bits.
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}
std::uint16_t Le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(Le(b, at, 2));
}
std::uint32_t Le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(Le(b, at, 4));
}
std::uint64_t Le64(std::string_view b, std::size_t at) {
  return Le(b, at, 8);
}

ZipStructure Unreadable(std::string reason) {
  ZipStructure s;
  s.shape = ZipShape::kUnreadable;
  s.reason = std::move(reason);
  return s;
}

ZipStructure Ambiguous(std::string reason) {
  ZipStructure s;
  s.shape = ZipShape::kAmbiguous;
  s.reason = std::move(reason);
  return s;
}

// One directory entry with the sizes and offset it gives, ZIP64 fields applied.
struct CentralEntry {
  ZipEntryFacts facts;
  unsigned flags = 0;
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;
  std::uint64_t unpacked = 0;
  std::uint64_t local_offset = 0;
  bool zip64 = false;
};

// Applies a ZIP64 extra field: the 64-bit values replace, in this order, exactly those fields
// that hold the marker.
bool ApplyZip64Extra(std::string_view extra, bool want_unpacked, bool want_packed, bool want_offset,
                     std::uint64_t& unpacked, std::uint64_t& packed, std::uint64_t& offset) {
  // Each extra field is a 2-byte id, a 2-byte length and that many bytes of data. Fields with
  // other ids are stepped over, and the first ZIP64 field settles the result.
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint16_t id = Le16(extra, at);
    const std::uint16_t length = Le16(extra, at + 2);
    if (at + 4 + length > extra.size()) return false;
    if (id == kZip64ExtraId) {
      std::size_t field = at + 4;
      const std::size_t end = field + length;
      // Values are packed without holes for fields that are not wanted. With unpacked size and
      // offset wanted, the size is at the field's first byte and the offset 8 bytes on, not 16.
      for (auto [want, value] :
           {std::pair{want_unpacked, &unpacked}, std::pair{want_packed, &packed},
            std::pair{want_offset, &offset}}) {
        if (!want) continue;
        // A field too short for a wanted value is damage; reading on would take bytes of the next
        // field as a number.
        if (field + 8 > end) return false;
        *value = Le64(extra, field);
        field += 8;
      }
      return true;
    }
    at += 4 + length;
  }
  // Having no ZIP64 field is fine only if no value needs one. Otherwise a marker would pass for a
  // real size or offset.
  return !want_unpacked && !want_packed && !want_offset;
}

// A local header in a stub that an unpacker streaming from the file's start could take for an
// entry: a printable name and a plausible method, wholly inside the stub.
bool LooksLikeLocalHeader(const ByteSource& source, std::uint64_t at, std::uint64_t stub_end) {
  std::string header;
  // The bounds test comes first, so that a signature in the stub's last bytes is not completed
  // with bytes of the first real entry.
  if (at + kLocalBytes > stub_end || !source.Read(at, kLocalBytes, header)) return false;
  const int method = Le16(header, 8);
  const std::uint16_t name_bytes = Le16(header, 26);
  const std::uint16_t extra_bytes = Le16(header, 28);
  // Four signature bytes can occur by chance in program code, so the method, the lengths and the
  // name must be plausible as well.
  const bool known_method = method <= 20 || (method >= 93 && method <= 99);
  if (!known_method || name_bytes == 0 || at + kLocalBytes + name_bytes + extra_bytes > stub_end) {
    return false;
  }
  std::string name;
  if (!source.Read(at + kLocalBytes, name_bytes, name)) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F;
  });
}

std::optional<std::uint64_t> HiddenHeaderIn(const ByteSource& source, std::uint64_t stub_end) {
  std::string chunk;
  for (std::uint64_t at = 0; at < stub_end; at += kScanChunk) {
    // Each chunk is read with 3 bytes of the next, so a signature across the border is seen whole.
    // One starting at byte 1048575 ends at 1048578, the last byte of the first read. One starting
    // at 1048576 is cut short there and found in the second read only.
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk + 3, stub_end - at));
    if (!source.Read(at, count, chunk)) return std::nullopt;
    // The search goes on one byte after a rejected hit, so a chance signature does not conceal a
    // later header.
    for (std::size_t hit = chunk.find(kLocalSignature); hit != std::string::npos;
         hit = chunk.find(kLocalSignature, hit + 1)) {
      if (LooksLikeLocalHeader(source, at + hit, stub_end)) return at + hit;
    }
  }
  return std::nullopt;
}

// The length of the data descriptor after an entry's data: with or without its signature,
// 32- or 64-bit sizes, whichever repeats the directory's CRC and sizes. Nullopt for none.
std::optional<std::uint64_t> DescriptorBytes(const ByteSource& source, std::uint64_t at,
                                             const CentralEntry& entry) {
  // Tries the four layouts in turn: 16 and 24 bytes with the signature, then 12 and 20 without it.
  for (const bool signed_form : {true, false}) {
    for (const std::size_t width : {std::size_t{4}, std::size_t{8}}) {
      const std::size_t head = signed_form ? 4 : 0;
      const std::size_t bytes = head + 4 + 2 * width;
      std::string d;
      // A failed read rules out this layout only: near the end of the file a 24-byte form may not
      // fit where a 12-byte one does.
      if (!source.Read(at, bytes, d)) continue;
      if (signed_form && d.compare(0, 4, kDescriptorSignature) != 0) continue;
      // The order is CRC, packed size, unpacked size. All three must match, since the bytes
      // themselves do not tell which layout was written.
      if (Le32(d, head) == entry.crc && Le(d, head + 4, width) == entry.packed &&
          Le(d, head + 4 + width, width) == entry.unpacked) {
        return bytes;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

bool StringSource::Read(std::uint64_t at, std::size_t count, std::string& out) const {
  // Written as a subtraction because at + count could wrap round for a huge offset taken from the
  // archive. Reading 0 bytes exactly at the end succeeds.
  if (at > bytes_.size() || count > bytes_.size() - at) return false;
  out.assign(bytes_.substr(static_cast<std::size_t>(at), count));
  return true;
}

FileSource::FileSource(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {
  if (file_ == nullptr) return;
  // The size is measured once, here, and bounds each later Read. If it cannot be measured the file
  // is closed and file_ set to null, which makes Read fail and leaves the destructor nothing to
  // close.
  if (std::fseek(file_, 0, SEEK_END) == 0) {
    const long end = std::ftell(file_);
    if (end >= 0) {
      size_ = static_cast<std::uint64_t>(end);
      return;
    }
  }
  std::fclose(file_);
  file_ = nullptr;
}

FileSource::~FileSource() {
  if (file_ != nullptr) std::fclose(file_);
}

// Every call seeks first, so reads may come in any order. They share one file position, so two
// threads must not read through the same object at once. After a failure the contents of out mean
// nothing.
bool FileSource::Read(std::uint64_t at, std::size_t count, std::string& out) const {
  if (file_ == nullptr || at > size_ || count > size_ - at) return false;
  out.resize(count);
  return std::fseek(file_, static_cast<long>(at), SEEK_SET) == 0 &&
         std::fread(out.data(), 1, count, file_) == count;
}

// ReadZipStructure does not consult this: an entry with another method can still be part of a
// consistent ZIP, and the method is handed on in its facts.
bool UnzipReadsMethod(int method) {
  return method == 0 || method == 1 || method == 6 || method == 8 || method == 9 || method == 12;
}

// The order of the checks matters: later steps subtract and index without testing again, relying
// on bounds that earlier ones established.
ZipStructure ReadZipStructure(const ByteSource& source) {
  const std::uint64_t size = source.Size();
  // This also keeps tail.size() - kEndBytes below from wrapping round.
  if (size < kEndBytes) return Unreadable("too short for a ZIP");

  // The end record: the last signature in the file, with its comment reaching the end exactly.
  const std::uint64_t tail_start =
      size > kEndBytes + kMostCommentBytes ? size - kEndBytes - kMostCommentBytes : 0;
  std::string tail;
  if (!source.Read(tail_start, static_cast<std::size_t>(size - tail_start), tail)) {
    return Unreadable("the file cannot be read");
  }
  // The second argument is the last position where a hit may start, so the 22 fixed bytes read
  // below are inside the tail.
  const std::size_t end_at = tail.rfind(kEndSignature, tail.size() - kEndBytes);
  if (end_at == std::string::npos) return Unreadable("no ZIP end record");
  const std::uint64_t end_record = tail_start + end_at;
  // In a file of 1000 bytes with the signature at 970, a comment length of 8 ends at 1000 and
  // passes. A length of 5 ends at 997, leaving data behind it, and 12 would end at 1004, past the
  // file.
  const std::uint64_t record_end = end_record + kEndBytes + Le16(tail, end_at + 20);
  if (record_end < size) return Ambiguous("the ZIP has data after its end record");
  if (record_end > size) {
    // The signature found may sit in the comment of the real end record.
    return Ambiguous("the ZIP's end record is not where its comment says");
  }
  const std::uint16_t disk = Le16(tail, end_at + 4);
  const std::uint16_t directory_disk = Le16(tail, end_at + 6);
  std::uint64_t count = Le16(tail, end_at + 10);
  std::uint64_t directory_bytes = Le32(tail, end_at + 12);
  std::uint64_t directory_at = Le32(tail, end_at + 16);
  // The entry count for this disk must equal the count for the whole archive.
  if (disk != 0 || directory_disk != 0 || Le16(tail, end_at + 8) != count) {
    return Unreadable("a ZIP split over several disks");
  }

  // ZIP64: the locator right before the end record, naming the ZIP64 end record right before it.
  std::uint64_t directory_end = end_record;
  std::string locator;
  if (end_record >= kZip64LocatorBytes &&
      source.Read(end_record - kZip64LocatorBytes, kZip64LocatorBytes, locator) &&
      locator.compare(0, 4, kZip64LocatorSignature) == 0) {
    const std::uint64_t zip64_at = Le64(locator, 8);
    std::string record;
    if (Le32(locator, 4) != 0 || Le32(locator, 16) > 1) {
      return Unreadable("a ZIP split over several disks");
    }
    if (!source.Read(zip64_at, kZip64EndBytes, record) ||
        record.compare(0, 4, kZip64EndSignature) != 0) {
      return Unreadable("the ZIP64 end record is missing");
    }
    // The record's size field leaves out its own first 12 bytes: a plain 56-byte record says 44.
    // The sum must land exactly on the locator.
    if (zip64_at + 12 + Le64(record, 4) != end_record - kZip64LocatorBytes) {
      return Ambiguous("bytes between the ZIP64 end record and the end record");
    }
    if (Le32(record, 16) != 0 || Le32(record, 20) != 0) {
      return Unreadable("a ZIP split over several disks");
    }
    count = Le64(record, 32);
    directory_bytes = Le64(record, 40);
    directory_at = Le64(record, 48);
    directory_end = zip64_at;
  } else if (count == kZip64Marker16 || directory_bytes == kZip64Marker32 ||
             directory_at == kZip64Marker32) {
    // With no locator, a marker has no 64-bit value behind it. A count of exactly 65535 is
    // therefore refused too.
    return Unreadable("the ZIP64 end record is missing");
  }
  // The first test guards the subtraction in the second; together they keep the sum below from
  // wrapping round.
  if (directory_at > directory_end || directory_bytes > directory_end - directory_at) {
    return Ambiguous("the ZIP's offsets do not match where its parts are");
  }
  // If 500 bytes were put in front without adjusting the offsets, a directory recorded at 1000
  // with 200 bytes ends at 1200 while the end record is at 1700.
  if (directory_at + directory_bytes != directory_end) {
    return Ambiguous(
        "the ZIP's offsets do not match where its parts are (data before its directory, or a "
        "prefix added without zip -A)");
  }

  // The central directory, entry by entry, exactly filling its bytes.
  std::string directory;
  if (!source.Read(directory_at, static_cast<std::size_t>(directory_bytes), directory)) {
    return Unreadable("the central directory cannot be read");
  }
  std::vector<CentralEntry> entries;
  std::size_t at = 0;
  while (at < directory.size()) {
    if (at + kCentralBytes > directory.size() || directory.compare(at, 4, kCentralSignature) != 0) {
      return Unreadable("a damaged central directory");
    }
    CentralEntry entry;
    entry.flags = Le16(directory, at + 8);
    entry.facts.method = Le16(directory, at + 10);
    entry.crc = Le32(directory, at + 16);
    entry.packed = Le32(directory, at + 20);
    entry.unpacked = Le32(directory, at + 24);
    const std::size_t name_bytes = Le16(directory, at + 28);
    const std::size_t extra_bytes = Le16(directory, at + 30);
    const std::size_t comment_bytes = Le16(directory, at + 32);
    if (Le16(directory, at + 34) != 0) return Unreadable("a ZIP split over several disks");
    entry.local_offset = Le32(directory, at + 42);
    // The three lengths are 16-bit values, so this sum cannot overflow. Checking it here covers
    // the name and extra field cut out below.
    const std::size_t next = at + kCentralBytes + name_bytes + extra_bytes + comment_bytes;
    if (next > directory.size()) return Unreadable("a damaged central directory");
    entry.facts.name = directory.substr(at + kCentralBytes, name_bytes);
    // The markers are noted before the call, which overwrites the very fields they are read from.
    const bool want_unpacked = entry.unpacked == kZip64Marker32;
    const bool want_packed = entry.packed == kZip64Marker32;
    const bool want_offset = entry.local_offset == kZip64Marker32;
    entry.zip64 = want_unpacked || want_packed || want_offset;
    if (!ApplyZip64Extra(
            std::string_view(directory).substr(at + kCentralBytes + name_bytes, extra_bytes),
            want_unpacked, want_packed, want_offset, entry.unpacked, entry.packed,
            entry.local_offset)) {
      return Unreadable("a damaged ZIP64 field in the central directory");
    }
    // Any one sign is enough: either flag bit, or the AES method number in place of the real
    // compression method.
    entry.facts.encrypted = (entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0 ||
                            entry.facts.method == kMethodAes;
    entries.push_back(std::move(entry));
    at = next;
  }
  // The loop above goes by the directory's bytes and not by the count, so a wrong count shows up
  // here.
  if (entries.size() != count) {
    return Ambiguous("the ZIP's end record counts " + std::to_string(count) +
                     " entries but its directory holds " + std::to_string(entries.size()));
  }

  // Every local header: the same entry as the directory says, and where its data ends.
  struct Span {
    std::uint64_t start;
    std::uint64_t end;
    // Points into entries, which must therefore not grow or give up its names until the spans have
    // been checked.
    const std::string* name;
  };
  std::vector<Span> spans;
  for (const CentralEntry& entry : entries) {
    std::string local;
    if (!source.Read(entry.local_offset, kLocalBytes, local) ||
        local.compare(0, 4, kLocalSignature) != 0) {
      return Unreadable("a directory entry points at no local header");
    }
    const unsigned flags = Le16(local, 6);
    const std::size_t name_bytes = Le16(local, 26);
    const std::size_t extra_bytes = Le16(local, 28);
    std::string name_and_extra;
    if (!source.Read(entry.local_offset + kLocalBytes, name_bytes + extra_bytes, name_and_extra)) {
      return Unreadable("a local header runs past the end of the file");
    }
    const std::string& name = entry.facts.name;
    if (name_and_extra.compare(0, name_bytes, name) != 0 || name_bytes != name.size()) {
      return Ambiguous("a local header's name differs from the central directory's (" + name + ")");
    }
    // XOR leaves set the bits on which the two headers disagree; of those, the encryption and
    // descriptor bits are tested.
    if (Le16(local, 8) != entry.facts.method ||
        ((flags ^ entry.flags) & (kFlagEncrypted | kFlagDescriptor)) != 0) {
      return Ambiguous("a local header's method or flags differ from the central directory's (" +
                       name + ")");
    }
    if ((flags & kFlagDescriptor) == 0) {
      // A streaming unpacker reads the sizes of the local header: they must be the directory's.
      std::uint64_t local_unpacked = Le32(local, 22);
      std::uint64_t local_packed = Le32(local, 18);
      // A local header has no offset to replace; the function just needs a variable to refer to.
      std::uint64_t unused_offset = 0;
      // This call has to come first in the condition, because it puts the 64-bit sizes in place
      // that the comparisons after it use.
      if (!ApplyZip64Extra(std::string_view(name_and_extra).substr(name_bytes),
                           local_unpacked == kZip64Marker32, local_packed == kZip64Marker32, false,
                           local_unpacked, local_packed, unused_offset) ||
          Le32(local, 14) != entry.crc || local_packed != entry.packed ||
          local_unpacked != entry.unpacked) {
        return Ambiguous("a local header's sizes differ from the central directory's (" + name +
                         ")");
      }
    }
    const std::uint64_t data_at = entry.local_offset + kLocalBytes + name_bytes + extra_bytes;
    // The name and extra field were read successfully, so data_at is at most size and the
    // subtraction cannot wrap round.
    if (entry.packed > size - data_at) return Unreadable("an entry runs past the end of the file");
    std::uint64_t end = data_at + entry.packed;
    if ((flags & kFlagDescriptor) != 0) {
      // With the descriptor flag set, the sizes in the local header are not compared; the record
      // after the data must repeat the directory's values instead.
      const std::optional<std::uint64_t> descriptor = DescriptorBytes(source, end, entry);
      if (!descriptor) {
        return Ambiguous("a data descriptor does not match the central directory (" + name + ")");
      }
      // The descriptor counts as part of the entry, or it would look like an unlisted gap. A
      // header at 100 with an 8-byte name, no extra field and 500 packed bytes has data from 138
      // to 638, and a 16-byte descriptor moves the end to 654.
      end += *descriptor;
    }
    spans.push_back({entry.local_offset, end, &name});
  }

  // The entries and the directory fill the file from the first local header on, with no gap
  // and no overlap.
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  ZipStructure structure;
  // What comes before the first entry is allowed, as in a self-extracting archive, and reported.
  // With no entries it is everything before the directory.
  structure.prefix_bytes = spans.empty() ? directory_at : spans.front().start;
  std::uint64_t expected = structure.prefix_bytes;
  // Spans 0 to 100 and 100 to 250 move expected to 100 and then 250, where the directory must
  // begin. A second span starting at 90 overlaps, and one starting at 120 leaves 20 unlisted
  // bytes. Two directory entries naming the same local header are caught as an overlap.
  for (const Span& span : spans) {
    if (span.start < expected) {
      return Ambiguous("entries of the ZIP overlap (" + *span.name + ")");
    }
    if (span.start > expected) {
      return Ambiguous("the ZIP holds data that its central directory does not list (before " +
                       *span.name + ")");
    }
    expected = span.end;
  }
  if (expected != directory_at) {
    return Ambiguous(expected > directory_at
                         ? "the ZIP's last entry runs into its central directory"
                         : "the ZIP holds data that its central directory does not list");
  }
  // The prefix is the one stretch the spans do not account for, so it is searched for an entry
  // that a streaming unpacker would extract.
  if (std::optional<std::uint64_t> hidden = HiddenHeaderIn(source, structure.prefix_bytes)) {
    return Ambiguous(
        "the ZIP holds data that its central directory does not list (a local header at byte " +
        std::to_string(*hidden) + ")");
  }
  structure.shape = ZipShape::kConsistent;
  // Moving the facts empties the names that the spans point to, so it waits until no message needs
  // them. The entries keep the directory's order, as only the spans were sorted.
  for (CentralEntry& entry : entries) structure.entries.push_back(std::move(entry.facts));
  return structure;
}

}  // namespace kelvane::tools
