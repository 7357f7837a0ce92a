#include "setup/config_file.h"

#include <array>
#include <string>

#include "common/pascal.h"
#include "common/tag_records.h"
#include "platform/dos/process_end.h"
#include "setup/dos_shell.h"
#include "setup/line_editor.h"

namespace kelvane::setup {
namespace {

constexpr std::string_view kConfigFileName = "Kelvn690.Dat";

std::string ConfigPath(const Setup& setup) {
  return StartDirFile(setup, kConfigFileName);
}

// The setup must never show a configuration it could not read nor claim a save that did not
// happen: the SysOp sees which file failed and how, and the program stops there.
[[noreturn]] void EndWithFileError(Setup& setup, std::string_view what, const std::string& path,
                                   dos::IoResult error) {
  setup.screen.Write("\r\n");
  setup.screen.Write(std::string(what) + " " + path + " - DOS error " + DecimalText(error) +
                     "\r\n");
  dos::EndProcess(error);
}

void WriteRecord(Setup& setup) {
  EncodeScanConfig(setup.cfg, setup.cfg_bytes);
  const dos::IoResult written = setup.config_file.Write(0, setup.cfg_bytes);
  if (written != dos::kOk) {
    EndWithFileError(setup, "Could not write the configuration to", ConfigPath(setup), written);
  }
}

// Reads BbsPath\Status.Dat; the DOS error when it cannot be opened or holds no whole record.
dos::IoResult TryReadStatusDat(Setup& setup) {
  const std::string path = setup.cfg.BbsPath.str() + "\\Status.Dat";
  dos::RecordFile file;
  // Only read: a STATUS.DAT that TAG keeps read-only is as good as any.
  const dos::IoResult opened =
      file.Open(setup.dos, path, kStatusRecordSize, dos::RecordAccess::kRead);
  if (opened != dos::kOk) return opened;
  std::array<std::uint8_t, kStatusRecordSize> record{};
  const dos::IoResult read = file.Read(0, record);
  file.Close();
  if (read != dos::kOk) return read;
  const StatusRecord status = DecodeStatusRecord(record);
  setup.cfg.BoardName = status.BoardName.view();
  setup.cfg.SysOpName = status.SysOpName.view();
  setup.cfg.GfilesDir = status.GfilesDir.view();
  setup.cfg.AltfileDir = status.AltfileDir.view();
  return dos::kOk;
}

// Why the BBS directory is asked for, when a directory was named: the SysOp has given one
// already (or the configuration holds one), so asking again without a word looks like a fault.
std::string WhyAskedAgain(std::string_view bbs_path, dos::IoResult failure) {
  if (bbs_path.empty()) return "";
  if (failure == dos::kFileNotFound || failure == dos::kPathNotFound) {
    return " STATUS.DAT was not found in " + std::string(bbs_path) +
           "; enter the directory that holds it.";
  }
  return " STATUS.DAT in " + std::string(bbs_path) + " could not be read (DOS error " +
         DecimalText(failure) + "); enter the directory that holds it.";
}

}  // namespace

std::string StartDirFile(const Setup& setup, std::string_view file_name) {
  std::string path = setup.StartDir.str();
  if (path.empty() || path.back() != '\\') path += '\\';
  return path + std::string(file_name);
}

void OpenConfigFile(Setup& setup) {
  const std::string path = ConfigPath(setup);
  const dos::IoResult opened =
      setup.config_file.Open(setup.dos, path, kScanConfigSize, dos::RecordAccess::kReadWrite);
  if (opened != dos::kOk) {
    // A file that is there but refuses writing (read-only, say) is the SysOp's: creating it
    // anew would cut it to nothing.
    std::uint8_t attributes = 0;
    if (opened != dos::kFileNotFound &&
        setup.dos.GetAttributes(path, attributes) != dos::kFileNotFound) {
      EndWithFileError(setup, "Could not open the configuration file", path, opened);
    }
    const dos::IoResult created = setup.config_file.Create(setup.dos, path, kScanConfigSize);
    if (created != dos::kOk) {
      EndWithFileError(setup, "Could not create the configuration file", path, created);
    }
    setup.screen.Write("Kelvn690.Dat file not found...\r\n");
    setup.NewConfigFile = true;
    FillDefaults(setup);
    SaveConfig(setup);
    setup.config_file.Close();
    const dos::IoResult reopened =
        setup.config_file.Open(setup.dos, path, kScanConfigSize, dos::RecordAccess::kReadWrite);
    if (reopened != dos::kOk) {
      EndWithFileError(setup, "Could not open the configuration file", path, reopened);
    }
    return;
  }
  if (setup.config_file.RecordCount() < 1) {
    setup.config_file.Close();
    setup.dos.Erase(path);
    setup.screen.Write("An empty DATA file was encountered. Please try again!\r\n");
    dos::EndProcess(101);
  }
  setup.NewConfigFile = false;
}

void FillDefaults(Setup& setup) {
  ScanConfig defaults = DefaultScanConfig();
  defaults.BbsPath = setup.cfg.BbsPath;
  defaults.GfilesDir = setup.cfg.GfilesDir;
  defaults.AltfileDir = setup.cfg.AltfileDir;
  defaults.LogFile = setup.cfg.GfilesDir.str() + "SYSOP.LOG";
  // Fields that have no default keep what they held (Reserved1 of a loaded record).
  defaults.Reserved1 = setup.cfg.Reserved1;
  defaults.Reserved3 = setup.cfg.Reserved3;
  defaults.Reserved4 = setup.cfg.Reserved4;
  defaults.Reserved5 = setup.cfg.Reserved5;
  defaults.Reserved6 = setup.cfg.Reserved6;
  setup.cfg = defaults;
}

void LoadConfig(Setup& setup) {
  const dos::IoResult read = setup.config_file.Read(0, setup.cfg_bytes);
  if (read != dos::kOk) {
    EndWithFileError(setup, "Could not read the configuration from", ConfigPath(setup), read);
  }
  setup.cfg = DecodeScanConfig(setup.cfg_bytes);
  setup.cfg.VersionText = kVersionText;
  ReadStatusDat(setup);
}

void SaveConfig(Setup& setup) {
  setup.cfg.VersionText = kVersionText;
  setup.cfg.Reserved3 = "";
  setup.cfg.Reserved4 = 0;
  setup.cfg.Reserved5 = 0;
  setup.cfg.Reserved6 = 0;
  WriteRecord(setup);
}

void ReadStatusDat(Setup& setup) {
  const dos::IoResult read = TryReadStatusDat(setup);
  if (read != dos::kOk) AskStatusDatPath(setup, read);
}

void AskStatusDatPath(Setup& setup, dos::IoResult failure) {
  pc::Screen& screen = setup.screen;
  // BbsPath was not typed as a directory after the DOS shell: no reason to give then.
  bool after_shell = false;
  for (;;) {
    screen.ClrScr();
    if (!after_shell) screen.Write(WhyAskedAgain(setup.cfg.BbsPath.view(), failure));
    screen.GotoXY(1, 5);
    screen.Write("  <ENTER>=Abort, DOS=Shell - Example: C:\\BBS");
    screen.GotoXY(1, 3);
    screen.Write(" Please enter the \"Full Path\" to you BBS directory? : ");
    const std::string answer = setup.input.ReadLine(255);
    screen.GotoXY(1, 7);
    setup.cfg.BbsPath = StripTrailingBackslashes(UpperText(answer));
    after_shell = answer == "DOS";
    if (after_shell) {
      DosShell(setup);
    } else if (answer == "QUIT" || answer.empty()) {
      dos::EndProcess(0);
    }
    failure = TryReadStatusDat(setup);
    if (failure == dos::kOk) return;
  }
}

}  // namespace kelvane::setup
