#include "scanner/checks/file_size.h"

#include <string>

namespace kelvane::scanner {

double FileSizeOf(RunContext& run, std::string_view path) {
  // Opened for reading: a read-only upload has a size too.
  dos::RecordFile file;
  if (file.Open(run.dos, path, 1, dos::RecordAccess::kRead) != dos::kOk) return 0;
  const double size = file.RecordCount();
  file.Close();
  return size;
}

bool ShortOfSpace(RunContext& run, std::string_view path, std::uint16_t factor) {
  const std::string remembered = run.dos.CurrentDirectory();
  int drive_number = 0;
  if (!path.empty()) {
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter >= 'A' && letter <= 'N') drive_number = letter - 'A' + 1;
  }
  const double free_bytes = static_cast<double>(run.dos.FreeSpace(drive_number));
  const double needed = factor * FileSizeOf(run, path);
  run.dos.ChangeDirectory(remembered);
  return free_bytes <= needed;
}

}  // namespace kelvane::scanner
