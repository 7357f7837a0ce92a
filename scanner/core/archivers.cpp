/*
 * Keeps one constant table with a row per archive kind and searches it by kind code or by format
 * text. Both searches return pointers into that table, which stay valid for the whole run and are
 * not the caller's to free.
 */
#include "scanner/core/archivers.h"

#include <array>

#include "scanner/core/archive_kind.h"

namespace kelvane::scanner {
namespace {

// The ZIP packer takes no command letter; ARC, PAK and ZOO are never converted to.
constexpr std::array<Archiver, 6> kArchivers = {{
    {kKindZip, "ZIP", "Testing CRC in ZIPFILE - ", "PKUNZIP.EXE", " -t ", "Pkunzip.exe", " -O ", "",
     "PKZIP.EXE", ""},
    {kKindLzh, "LZH", "Testing CRC in LZHFILE - ", "LHA.EXE", " t ", "LHA.EXE", " e ", "\\",
     "LHA.EXE", " a "},
    {kKindArc, "ARC", "Testing CRC in ARCFILE - ", "PKXARC.COM", " -t ", "PKXARC.COM", " -r ", "",
     "", ""},
    {kKindPak, "PAK", "Testing CRC in PAKFILE - ", "PAK.EXE", " t ", "PAK.EXE", " e /WA ", "", "",
     ""},
    {kKindZoo, "ZOO", "Testing CRC in ZOOFILE - ", "ZOO.EXE", " -t ", "ZOO.EXE", " -extract ", "",
     "", ""},
    {kKindArj, "ARJ", "Testing CRC in ARJFILE - ", "ARJ.EXE", " t ", "ARJ.EXE", " e -y ", "\\",
     "ARJ.EXE", " a -e -y "},
}};

}  // namespace

const Archiver* ArchiverFor(std::uint8_t kind) {
  // Rows are matched by their kind field because their order is not that of the codes: kKindLzh is
  // 3 but sits at index 1.
  for (const Archiver& archiver : kArchivers) {
    if (archiver.kind == kind) return &archiver;
  }
  return nullptr;
}

const Archiver* PackerFor(std::string_view format) {
  for (const Archiver& archiver : kArchivers) {
    // The packer test keeps "ARC" from matching its own row, so it yields nullptr. The comparison
    // is case-sensitive: "zip" finds nothing.
    if (!archiver.packer.empty() && archiver.format == format) return &archiver;
  }
  return nullptr;
}

}  // namespace kelvane::scanner
