/*
 * Converts the configuration record between its bytes and a struct, and supplies the values for a
 * new one. Decoding and encoding walk the same field table, so a layout change there reaches both.
 */
#include "common/scan_config.h"

namespace kelvane {

ScanConfig DecodeScanConfig(std::span<const std::uint8_t> bytes) {
  const auto padded = PadRecord<kScanConfigSize>(bytes);
  ScanConfig config;
  DecodeFields(kScanConfigFields, std::span<const std::uint8_t, kScanConfigSize>(padded), config);
  return config;
}

// The bytes must already hold a record or zeros, because each field is compared with them first.
// Over zeros, an empty text or a 0 writes nothing and still decodes correctly.
void EncodeScanConfig(const ScanConfig& config, std::span<std::uint8_t, kScanConfigSize> bytes) {
  EncodeChangedFields(kScanConfigFields, config, bytes);
}

// Fields not set here, such as BbsPath and LogFile, stay empty or 0. A literal longer than its
// field would be cut without an error.
ScanConfig DefaultScanConfig() {
  ScanConfig c;
  c.VersionText = "Kelvane Version 6.90";
  c.SysOpName = "Arlo Pennick";
  c.BoardName = "The Lumbrix";
  c.CrcCheck = true;
  c.NestingSearch = true;
  c.Reserved2 = 5;
  c.ConvertUploads = false;
  c.ConvertFormat = "ARJ";
  c.GifCompression = false;
  c.GifUtility = "c:\\utils\\archives\\giflite.exe ";
  c.GifSwitches = "/o /t -9 -b";
  c.ZipComments = false;
  c.ZipCommentProgram = "c:\\utils\\archives\\zn.exe ";
  c.ZipCommentSwitches = "/O ";
  c.ArjComments = false;
  c.ArjCommentFile = "c:\\utils\\archives\\bbs_ad.txt";
  c.BulletinFile = "c:\\bbs\\kelvane\\viriuser.bul ";
  c.AddToTrashcan = true;
  c.TrashcanFile = "c:\\bbs\\gfiles\\trashcan.fil";
  c.TrashcanText = "~^3Sorry but file already exists here^9!";
  c.VirusBulletin = false;
  c.UserMsgLog = false;
  c.UserMsgFile = "USER1.MSG";
  c.BeepChar = 7;
  c.ColourCodes = 'Y';
  c.ChangeLevels = true;
  c.ExemptSL = 255;
  c.NewSL = 1;
  c.NewDSL = 1;
  c.WorkDir = "Kelvane_Default_Work_Directory";
  c.ConvertWorkDir = "Kelvane_Default_Work_Directory";
  c.UseNoScan = true;
  c.UseTrashDel = false;
  c.UseTrashCan = false;
  c.VirusDir = "C:\\VIRUS";
  c.BadCrcDir = "C:\\BAD-CRC";
  return c;
}

}  // namespace kelvane
