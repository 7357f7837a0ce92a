#pragma once
// The archivers of the six archive kinds: how each tests, unpacks and (for the preferred
// formats) packs, with the program names as the scanner has always spelt them for each use.

#include <cstdint>
#include <string_view>

namespace kelvane::scanner {

/// One archive kind's programs and texts.
struct Archiver {
  std::uint8_t kind;                ///< the archive kind code (archive_kind.h)
  std::string_view format;          ///< "ZIP", "LZH", ...: the preferred-format setting's text
  std::string_view test_text;       ///< the CRC test's activity line, before the upload's name
  std::string_view tester;          ///< the CRC test's program
  std::string_view test_switch;     ///< what stands between the tester and the archive's path
  std::string_view extractor;       ///< the extraction's program, in the case it is stored
  std::string_view extract_switch;  ///< what stands between the extractor and the archive
  /// What follows the target directory (LHA and ARJ want it as a directory, with a backslash).
  std::string_view target_suffix;
  std::string_view packer;        ///< the conversion's packer; empty: no conversion target
  std::string_view pack_command;  ///< what comes before the new archive's path
};

/// The archiver of archive kind `kind`, or nullptr for a kind that is no archive.
const Archiver* ArchiverFor(std::uint8_t kind);

/// The archiver that packs the preferred format `format` ("ZIP", "LZH", "ARJ"), or nullptr.
const Archiver* PackerFor(std::string_view format);

}  // namespace kelvane::scanner
