#pragma once
// The scanner's configuration record KELVN690.DAT: written by KVCONF, read once by the scanner.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "common/record_layout.h"
#include "common/str.h"

namespace kelvane {

/// Size in bytes of the one record of KELVN690.DAT.
inline constexpr std::size_t kScanConfigSize = 1984;

/// The configuration record, its fields in file order. Switches read every non-zero byte as
/// on; the encoder leaves a switch's byte alone while its value is unchanged.
struct ScanConfig {
  Str<25> VersionText;
  Str<36> SysOpName;
  Str<48> BoardName;
  Str<30> Reserved1;
  Str<80> BbsPath;
  Str<40> GfilesDir;
  Str<40> AltfileDir;
  Str<128> LogFile;
  bool CrcCheck = false;
  bool NestingSearch = false;
  std::uint16_t Reserved2 = 0;
  bool ConvertUploads = false;
  Str<3> ConvertFormat;
  bool GifCompression = false;
  Str<128> GifUtility;
  Str<34> GifSwitches;
  bool ZipComments = false;
  Str<128> ZipCommentProgram;
  Str<34> ZipCommentSwitches;
  bool ArjComments = false;
  Str<128> ArjCommentFile;
  Str<128> BulletinFile;
  bool AddToTrashcan = false;
  Str<128> TrashcanFile;
  Str<45> TrashcanText;
  Str<80> Reserved3;
  std::uint16_t Reserved4 = 0;
  bool VirusBulletin = false;
  bool UserMsgLog = false;
  Str<255> UserMsgFile;
  std::uint16_t Reserved5 = 0;
  std::uint16_t Reserved6 = 0;
  std::uint8_t BeepChar = 0;
  std::uint8_t ColourCodes = 0;
  bool ChangeLevels = false;
  std::int16_t ExemptSL = 0;
  std::uint16_t NewSL = 0;
  std::uint16_t NewDSL = 0;
  Str<128> WorkDir;
  Str<128> ConvertWorkDir;
  bool UseNoScan = false;
  bool UseTrashDel = false;
  bool UseTrashCan = false;
  Str<79> VirusDir;
  Str<79> BadCrcDir;

  friend bool operator==(const ScanConfig&, const ScanConfig&) = default;
};

/// A pointer to any member of ScanConfig that the record stores.
using ScanConfigMember =
    std::variant<Str<3> ScanConfig::*, Str<25> ScanConfig::*, Str<30> ScanConfig::*,
                 Str<34> ScanConfig::*, Str<36> ScanConfig::*, Str<40> ScanConfig::*,
                 Str<45> ScanConfig::*, Str<48> ScanConfig::*, Str<79> ScanConfig::*,
                 Str<80> ScanConfig::*, Str<128> ScanConfig::*, Str<255> ScanConfig::*,
                 bool ScanConfig::*, std::uint8_t ScanConfig::*, std::uint16_t ScanConfig::*,
                 std::int16_t ScanConfig::*>;
using ScanConfigField = RecordField<ScanConfigMember>;

/// The record's layout in file order: offset and width of every field. The fields tile the
/// 1984 bytes with no gap.
inline constexpr auto kScanConfigFields = std::to_array<ScanConfigField>({
    {"VersionText", 0, 26, &ScanConfig::VersionText},
    {"SysOpName", 26, 37, &ScanConfig::SysOpName},
    {"BoardName", 63, 49, &ScanConfig::BoardName},
    {"Reserved1", 112, 31, &ScanConfig::Reserved1},
    {"BbsPath", 143, 81, &ScanConfig::BbsPath},
    {"GfilesDir", 224, 41, &ScanConfig::GfilesDir},
    {"AltfileDir", 265, 41, &ScanConfig::AltfileDir},
    {"LogFile", 306, 129, &ScanConfig::LogFile},
    {"CrcCheck", 435, 1, &ScanConfig::CrcCheck},
    {"NestingSearch", 436, 1, &ScanConfig::NestingSearch},
    {"Reserved2", 437, 2, &ScanConfig::Reserved2},
    {"ConvertUploads", 439, 1, &ScanConfig::ConvertUploads},
    {"ConvertFormat", 440, 4, &ScanConfig::ConvertFormat},
    {"GifCompression", 444, 1, &ScanConfig::GifCompression},
    {"GifUtility", 445, 129, &ScanConfig::GifUtility},
    {"GifSwitches", 574, 35, &ScanConfig::GifSwitches},
    {"ZipComments", 609, 1, &ScanConfig::ZipComments},
    {"ZipCommentProgram", 610, 129, &ScanConfig::ZipCommentProgram},
    {"ZipCommentSwitches", 739, 35, &ScanConfig::ZipCommentSwitches},
    {"ArjComments", 774, 1, &ScanConfig::ArjComments},
    {"ArjCommentFile", 775, 129, &ScanConfig::ArjCommentFile},
    {"BulletinFile", 904, 129, &ScanConfig::BulletinFile},
    {"AddToTrashcan", 1033, 1, &ScanConfig::AddToTrashcan},
    {"TrashcanFile", 1034, 129, &ScanConfig::TrashcanFile},
    {"TrashcanText", 1163, 46, &ScanConfig::TrashcanText},
    {"Reserved3", 1209, 81, &ScanConfig::Reserved3},
    {"Reserved4", 1290, 2, &ScanConfig::Reserved4},
    {"VirusBulletin", 1292, 1, &ScanConfig::VirusBulletin},
    {"UserMsgLog", 1293, 1, &ScanConfig::UserMsgLog},
    {"UserMsgFile", 1294, 256, &ScanConfig::UserMsgFile},
    {"Reserved5", 1550, 2, &ScanConfig::Reserved5},
    {"Reserved6", 1552, 2, &ScanConfig::Reserved6},
    {"BeepChar", 1554, 1, &ScanConfig::BeepChar},
    {"ColourCodes", 1555, 1, &ScanConfig::ColourCodes},
    {"ChangeLevels", 1556, 1, &ScanConfig::ChangeLevels},
    {"ExemptSL", 1557, 2, &ScanConfig::ExemptSL},
    {"NewSL", 1559, 2, &ScanConfig::NewSL},
    {"NewDSL", 1561, 2, &ScanConfig::NewDSL},
    {"WorkDir", 1563, 129, &ScanConfig::WorkDir},
    {"ConvertWorkDir", 1692, 129, &ScanConfig::ConvertWorkDir},
    {"UseNoScan", 1821, 1, &ScanConfig::UseNoScan},
    {"UseTrashDel", 1822, 1, &ScanConfig::UseTrashDel},
    {"UseTrashCan", 1823, 1, &ScanConfig::UseTrashCan},
    {"VirusDir", 1824, 80, &ScanConfig::VirusDir},
    {"BadCrcDir", 1904, 80, &ScanConfig::BadCrcDir},
});
static_assert(FieldsFit(kScanConfigFields, kScanConfigSize));

/// Decodes the record from its bytes. A short span reads as if the missing bytes were 0:
/// those fields come back empty or 0, and nothing past the span is read.
ScanConfig DecodeScanConfig(std::span<const std::uint8_t> bytes);

/// Writes config over the record's bytes, field by field, touching only fields whose value
/// differs from what the bytes hold; bytes after a counted string's text stay as they were.
/// Decoding a record and encoding it back over the same bytes changes none of them.
void EncodeScanConfig(const ScanConfig& config, std::span<std::uint8_t, kScanConfigSize> bytes);

/// The record the setup utility writes into a new file before the first-run questions fill
/// in BbsPath, the directories taken from STATUS.DAT and LogFile.
ScanConfig DefaultScanConfig();

}  // namespace kelvane
