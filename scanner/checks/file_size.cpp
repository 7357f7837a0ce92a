#include "scanner/checks/file_size.h"

#include <string>

namespace kelvane::scanner {

double FileSizeOf(RunContext& run, std::string_view path) {
  // Opened for reading only: a read-only upload has a size too.
  dos::RecordFile file;
  if (file.Open(run.dos, path, 1, dos::RecordAccess::kRead) != dos::kOk) return 0;
  const double size = file.RecordCount();
  file.Close();
  return size;
}

int SpaceDriveNumber(std::string_view path) {
  if (path.empty()) return 0;
  char letter = path[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  // Only A to N have a drive number of their own here; the rest count as the current drive.
  if (letter >= 'A' && letter <= 'N') return letter - 'A' + 1;
  return 0;
}

bool SpaceIsShort(double free_bytes, double size_bytes, std::uint16_t factor) {
  return free_bytes <= factor * size_bytes;
}

bool ShortOfSpace(RunContext& run, std::string_view path, std::uint16_t factor) {
  const std::string remembered = run.dos.CurrentDirectory();
  // The figure of the file system the file lies on: on the host one drive may span several.
  std::int64_t free_space = run.dos.FreeSpaceAt(path);
  if (free_space < 0) free_space = run.dos.FreeSpace(SpaceDriveNumber(path));
  const double free_bytes = static_cast<double>(free_space);
  const bool is_short = SpaceIsShort(free_bytes, FileSizeOf(run, path), factor);
  run.dos.ChangeDirectory(remembered);
  return is_short;
}

}  // namespace kelvane::scanner
