// RemoveWorkDir on work directories of 1,000, 10,000 and 20,000 files, so that its growth can
// be seen: names as the DOS programs write them (upper case), all-lower-case names and
// mixed-case names, as host archivers leave them. Each file is erased by the name its directory
// search found, so every case should grow in step with the count.
//
// usage: bench_remove_work_dir_bench [MAX_FILES]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/environment.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/multitasker.h"
#include "platform/pc/screen.h"
#include "scanner/core/run_context.h"
#include "scanner/core/work_dirs.h"
#include "scanner/remote/serial_driver.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class NameCase { kUpper, kLower, kMixed };

const char* NameCaseText(NameCase name_case) {
  switch (name_case) {
    case NameCase::kUpper:
      return "upper";
    case NameCase::kLower:
      return "lower";
    case NameCase::kMixed:
      return "mixed";
  }
  return "";
}

// Fills `dir` with `count` small files named as DOS 8.3 names in the given case.
void FillDirectory(const fs::path& dir, long count, NameCase name_case) {
  fs::create_directories(dir);
  char name[32];
  for (long i = 0; i < count; ++i) {
    switch (name_case) {
      case NameCase::kUpper:
        std::snprintf(name, sizeof name, "F%07ld.DAT", i);
        break;
      case NameCase::kLower:
        std::snprintf(name, sizeof name, "f%07ld.dat", i);
        break;
      case NameCase::kMixed:
        std::snprintf(name, sizeof name, "File%04ld.Dat", i);
        break;
    }
    std::ofstream(dir / name, std::ios::binary) << "contents of an unpacked file\r\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kelvane;
  const long max_files = argc > 1 ? std::atol(argv[1]) : 20000;

  std::string root_template = (fs::temp_directory_path() / "kelvane-bench-XXXXXX").string();
  if (mkdtemp(root_template.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = root_template;

  dos::DriveMap drives;
  drives.Map('C', root.string());
  dos::Dos machine(drives);
  pc::Screen screen;
  dos::SystemClock clock;
  dos::Environment env;
  pc::PlainDos multitasker;
  pc::IoBus bus;
  scanner::SerialDriver port(bus, clock);
  scanner::RunContext run(scanner::RunServices{machine, screen, clock, env, multitasker, port});
  run.StartDir = "C:\\";
  // Local mode: a remote run without a port would wait out the carrier-loss pauses.
  run.TransferSpeed = "0";

  constexpr int kRounds = 3;
  std::printf("%-8s %8s %24s %14s %-8s %s\n", "names", "files", "seconds min / med", "us per file",
              "removed", "growth of the median against 1,000 files");
  for (NameCase name_case : {NameCase::kUpper, NameCase::kLower, NameCase::kMixed}) {
    double first = 0;
    for (long count : {1000L, 10000L, 20000L}) {
      if (count > max_files) continue;
      std::vector<double> seconds;
      bool removed = true;
      for (int round = 0; round < kRounds; ++round) {
        // Only a work directory the run made and holds is ever emptied.
        scanner::CreateWorkDir(run, "C:\\WORK");
        FillDirectory(root / "WORK", count, name_case);
        const auto start = Clock::now();
        scanner::RemoveWorkDir(run, "C:\\WORK");
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        removed = removed && !fs::exists(root / "WORK");
        fs::remove_all(root / "WORK");
      }
      std::sort(seconds.begin(), seconds.end());
      const double median = seconds[seconds.size() / 2];
      if (first == 0) first = median;
      std::printf("%-8s %8ld %11.3f / %8.3f s %14.1f %-8s x%.0f files: x%.1f\n",
                  NameCaseText(name_case), count, seconds.front(), median,
                  median * 1e6 / static_cast<double>(count), removed ? "yes" : "NO",
                  static_cast<double>(count) / 1000.0, median / first);
    }
  }
  fs::remove_all(root);
  return 0;
}
