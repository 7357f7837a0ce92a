#pragma once
// Small files made at run time to find out whether a resident clamd reports what it cannot
// read: the EICAR test file under more levels of gzip than ClamAV unpacks, and in an encrypted
// ZIP. Neither holds the EICAR bytes as they are, so only a daemon that unpacks (or says it
// could not) finds anything in them.

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::tools {

/// The CRC-32 of ZIP and gzip.
std::uint32_t Crc32(std::string_view bytes);

/// `bytes` as a gzip file of one deflate block with fixed Huffman codes, every byte a literal:
/// no byte of the input stays as it was.
std::string GzipOf(std::string_view bytes);

/// The EICAR test file gzipped 20 times, past ClamAV's default recursion limit of 17.
std::string DeepGzipProbe();

/// A ZIP of one stored member `name` holding `bytes`, encrypted with the traditional PKWARE
/// cipher under `password`.
std::string EncryptedZipOf(std::string_view name, std::string_view bytes,
                           std::string_view password);

/// The EICAR test file as EICAR.COM in an encrypted ZIP.
std::string EncryptedZipProbe();

}  // namespace kelvane::tools
