// Times the DIR listing's two stages on DIR files of growing size, the upload's record last
// (the whole file is searched), so that their growth with the file can be seen; beside them,
// the same file only read through in the search's blocks, which is what the machine's caches
// and memory alone make a pass over it cost.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/tag_records.h"
#include "platform/dos/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/drive_map.h"
#include "platform/dos/environment.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/multitasker.h"
#include "platform/pc/screen.h"
#include "scanner/core/dir_listing.h"
#include "scanner/core/run_context.h"
#include "scanner/remote/serial_driver.h"

namespace {

using namespace std::chrono;
using kelvane::DirRecord;

void WriteDirFile(const std::filesystem::path& path, std::uint32_t records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::uint32_t i = 0; i < records; ++i) {
    DirRecord record;
    record.Name = i + 1 == records
                      ? std::string("NOTES   .TXT")
                      : kelvane::scanner::PadName83("F" + std::to_string(i) + ".ZIP", ' ');
    record.Description = "File number " + std::to_string(i);
    record.SizeBlocks = 10;
    const auto bytes = kelvane::EncodeDirRecord(record);
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
}

// Reads the whole file in blocks of 1,024 records, as the search does, touching one byte of
// each record; returns the time taken.
double BareReadMs(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<unsigned char> block(1024 * kelvane::kDirRecordSize);
  unsigned sum = 0;
  const auto start = steady_clock::now();
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, block.data(), block.size(), at);
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; i += kelvane::kDirRecordSize) sum += block[i];
    at += got;
  }
  const double ms = duration<double, std::milli>(steady_clock::now() - start).count();
  close(fd);
  // Used, so that the loop is not left out.
  if (sum == 1) std::fputc(' ', stderr);
  return ms;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main() {
  std::string base = (std::filesystem::temp_directory_path() / "kelvane-bench-XXXXXX").string();
  if (mkdtemp(base.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path root(base);
  std::filesystem::create_directories(root / "UP");
  std::filesystem::create_directories(root / "LOG");
  {
    std::ofstream upload(root / "UP" / "NOTES.TXT", std::ios::binary);
    upload << std::string(5000, 'n');
  }

  {
    kelvane::dos::Dos dos(*kelvane::dos::DriveMap::Parse("C=" + base));
    kelvane::pc::Screen screen;
    kelvane::dos::SystemClock clock;
    kelvane::dos::Environment env;
    kelvane::pc::PlainDos multitasker;
    kelvane::pc::IoBus bus;
    kelvane::scanner::SerialDriver port(bus, clock);
    kelvane::scanner::RunContext run(
        kelvane::scanner::RunServices{dos, screen, clock, env, multitasker, port});
    run.StartDir = "C:\\LOG";
    run.cfg.LogFile = "C:\\LOG\\SYSOP.LOG";
    run.UploadDir = "C:\\UP\\";
    run.UploadName = "NOTES.TXT";
    run.OriginalUploadName = "NOTES.TXT";
    run.DirFilePath = "C:\\UP\\DIR1";

    // The first status refresh notices the missing caller once (and waits for the modem);
    // that belongs to no DIR file size.
    WriteDirFile(root / "UP" / "DIR1", 2);
    kelvane::scanner::ReadDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath);

    std::printf("%-8s %-30s %-30s %-16s %s\n", "records", "ReadDirEntry min / med",
                "UpdateDirEntry min / med", "bare reads med",
                "growth of the medians against 1,000 records");
    double first_read = 0;
    double first_update = 0;
    double first_bare = 0;
    for (std::uint32_t records : {1'000u, 20'000u, 65'000u}) {
      WriteDirFile(root / "UP" / "DIR1", records);
      constexpr int kRounds = 20;
      std::vector<double> read_ms;
      std::vector<double> update_ms;
      std::vector<double> bare_ms;
      bool ok = true;
      for (int round = 0; round < kRounds; ++round) {
        run.StageRow = 2;
        auto start = steady_clock::now();
        ok = kelvane::scanner::ReadDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath) &&
             ok;
        read_ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
        start = steady_clock::now();
        ok =
            kelvane::scanner::UpdateDirEntry(run, run.UploadDir, run.UploadName, run.DirFilePath) &&
            ok;
        update_ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
        bare_ms.push_back(BareReadMs(root / "UP" / "DIR1"));
      }
      const double read_med = Median(read_ms);
      const double update_med = Median(update_ms);
      const double bare_med = Median(bare_ms);
      if (first_read == 0) {
        first_read = read_med;
        first_update = update_med;
        first_bare = bare_med;
      }
      std::printf(
          "%-8u %9.3f / %9.3f ms        %9.3f / %9.3f ms        %9.3f ms     x%.1f records: read "
          "x%.1f, update x%.1f, bare reads x%.1f%s\n",
          records, *std::min_element(read_ms.begin(), read_ms.end()), read_med,
          *std::min_element(update_ms.begin(), update_ms.end()), update_med, bare_med,
          records / 1000.0, read_med / first_read, update_med / first_update,
          first_bare > 0 ? bare_med / first_bare : 0.0, ok ? "" : "   (a stage failed!)");
    }
  }
  std::filesystem::remove_all(root);
  return 0;
}
