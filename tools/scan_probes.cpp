#include "tools/scan_probes.h"

#include <array>

#include "tools/virus_scan.h"

namespace kelvane::tools {

namespace {

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// One step of the CRC without its pre- and post-inversion, as the ZIP cipher uses it.
std::uint32_t CrcStep(std::uint32_t crc, std::uint8_t byte) {
  return kCrcTable[(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

void Put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFFu);
  out += static_cast<char>((value >> 8) & 0xFFu);
}

void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xFFFFu);
  Put16(out, value >> 16);
}

// Deflate's bit order: fields from the lowest bit up, Huffman codes from their highest bit.
class BitWriter {
 public:
  void Bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1u);
  }
  void Code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1u);
  }
  std::string Finish() {
    if (used_ > 0) out_ += static_cast<char>(byte_);
    return out_;
  }

 private:
  void Bit(std::uint32_t bit) {
    byte_ |= bit << used_;
    if (++used_ == 8) {
      out_ += static_cast<char>(byte_);
      byte_ = 0;
      used_ = 0;
    }
  }

  std::string out_;
  std::uint32_t byte_ = 0;
  int used_ = 0;
};

// The traditional PKWARE cipher's three keys.
class ZipCipher {
 public:
  explicit ZipCipher(std::string_view password) {
    for (char c : password) Update(static_cast<std::uint8_t>(c));
  }
  char Encrypt(char plain) {
    const std::uint32_t temp = (keys_[2] | 2u) & 0xFFFFu;
    const auto key = static_cast<std::uint8_t>((temp * (temp ^ 1u)) >> 8);
    Update(static_cast<std::uint8_t>(plain));
    return static_cast<char>(static_cast<std::uint8_t>(plain) ^ key);
  }

 private:
  void Update(std::uint8_t byte) {
    keys_[0] = CrcStep(keys_[0], byte);
    keys_[1] = (keys_[1] + (keys_[0] & 0xFFu)) * 134775813u + 1u;
    keys_[2] = CrcStep(keys_[2], static_cast<std::uint8_t>(keys_[1] >> 24));
  }

  std::uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

}  // namespace

std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) crc = CrcStep(crc, static_cast<std::uint8_t>(c));
  return ~crc;
}

std::string GzipOf(std::string_view bytes) {
  BitWriter deflate;
  deflate.Bits(1, 1);  // the last block
  deflate.Bits(1, 2);  // fixed Huffman codes
  for (char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 144) {
      deflate.Code(0x30u + byte, 8);
    } else {
      deflate.Code(0x190u + (byte - 144u), 9);
    }
  }
  deflate.Code(0, 7);  // end of block
  // Magic, deflate, no flags, no time, no extra flags, unknown system.
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  out += deflate.Finish();
  Put32(out, Crc32(bytes));
  Put32(out, static_cast<std::uint32_t>(bytes.size()));
  return out;
}

std::string DeepGzipProbe() {
  std::string probe = EicarTestFile();
  for (int level = 0; level < 20; ++level) probe = GzipOf(probe);
  return probe;
}

std::string EncryptedZipOf(std::string_view name, std::string_view bytes,
                           std::string_view password) {
  const std::uint32_t crc = Crc32(bytes);
  ZipCipher cipher(password);
  std::string data;
  // The 12-byte encryption header: its last byte is the CRC's high byte, the password check.
  for (int i = 0; i < 11; ++i) data += cipher.Encrypt(static_cast<char>(0x5A + i));
  data += cipher.Encrypt(static_cast<char>(crc >> 24));
  for (char c : bytes) data += cipher.Encrypt(c);

  const auto name_size = static_cast<std::uint32_t>(name.size());
  const auto data_size = static_cast<std::uint32_t>(data.size());
  std::string zip;
  Put32(zip, 0x04034B50u);  // local header
  Put16(zip, 20);           // version needed
  Put16(zip, 1);            // flags: encrypted
  Put16(zip, 0);            // stored
  Put16(zip, 0);            // time
  Put16(zip, 0x21);         // date: 1980-01-01
  Put32(zip, crc);
  Put32(zip, data_size);
  Put32(zip, static_cast<std::uint32_t>(bytes.size()));
  Put16(zip, name_size);
  Put16(zip, 0);
  zip += name;
  zip += data;
  const auto directory_at = static_cast<std::uint32_t>(zip.size());
  Put32(zip, 0x02014B50u);  // central directory header
  Put16(zip, 20);           // made by
  Put16(zip, 20);           // version needed
  Put16(zip, 1);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, 0x21);
  Put32(zip, crc);
  Put32(zip, data_size);
  Put32(zip, static_cast<std::uint32_t>(bytes.size()));
  Put16(zip, name_size);
  Put16(zip, 0);  // extra
  Put16(zip, 0);  // comment
  Put16(zip, 0);  // disk
  Put16(zip, 0);  // internal attributes
  Put32(zip, 0);  // external attributes
  Put32(zip, 0);  // local header offset
  zip += name;
  const auto directory_size = static_cast<std::uint32_t>(zip.size()) - directory_at;
  Put32(zip, 0x06054B50u);  // end record
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, 1);
  Put16(zip, 1);
  Put32(zip, directory_size);
  Put32(zip, directory_at);
  Put16(zip, 0);
  return zip;
}

std::string EncryptedZipProbe() {
  return EncryptedZipOf("EICAR.COM", EicarTestFile(), "kelvane");
}

}  // namespace kelvane::tools
