// Writes a TAG DIR file that lists every regular file of a file area, for the sweep's benchmark:
// a header record, then one record per file in name order, each with its size in 128-byte
// blocks and a description naming it. The names must already be DOS 8.3 names in upper case,
// as the benchmark makes them.
//
// usage: bench_sweep_dir_file AREA_DIR DIR_FILE_NAME   (the DIR file is written in AREA_DIR)

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/tag_records.h"
#include "scanner/core/dir_listing.h"

namespace {

namespace fs = std::filesystem;

std::uint16_t Blocks(std::uintmax_t size_bytes) {
  const std::uintmax_t blocks = std::max<std::uintmax_t>(1, size_bytes / 128);
  return static_cast<std::uint16_t>(std::min<std::uintmax_t>(blocks, 65535));
}

void Append(std::string& out, const kelvane::DirRecord& record) {
  const auto bytes = kelvane::EncodeDirRecord(record);
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_sweep_dir_file AREA_DIR DIR_FILE_NAME\n");
    return 2;
  }
  const fs::path area = argv[1];
  const std::string dir_file_name = argv[2];
  std::vector<std::pair<std::string, std::uintmax_t>> files;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(area, ec)) {
    const std::string name = entry.path().filename().string();
    if (name == dir_file_name || !entry.is_regular_file(ec)) continue;
    files.emplace_back(name, entry.file_size(ec));
  }
  if (ec) {
    std::fprintf(stderr, "bench_sweep_dir_file: cannot list %s: %s\n", argv[1],
                 ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());

  std::string out;
  out.reserve((files.size() + 1) * kelvane::kDirRecordSize);
  kelvane::DirRecord header;
  header.Description = "Sweep benchmark area";
  Append(out, header);
  for (const auto& [name, size_bytes] : files) {
    kelvane::DirRecord record;
    record.Name = kelvane::scanner::PadName83(name, ' ');
    record.Description = "Bench file " + name;
    record.SizeBlocks = Blocks(size_bytes);
    Append(out, record);
  }
  std::ofstream file(area / dir_file_name, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "bench_sweep_dir_file: cannot write the DIR file in %s\n", argv[1]);
    return 1;
  }
  std::printf("%zu records\n", files.size());
  return 0;
}
