// Times two commands side by side, run in turns so that both see the same machine, and prints
// one line: the minimum and median of each and the ratio of the medians (first / second). The
// commands are started directly (no shell between) with stdin, stdout and stderr on /dev/null;
// a command that does not exit 0 is counted and reported, since its time means nothing.
//
// usage: bench_time_runs REPS BEFORE [--less-a=MS|--less=MS] LABEL_A ARGV_A... ::: LABEL_B
// ARGV_B...
//   BEFORE     a /bin/sh command run (untimed) before every timed run, "" for none; for
//              example to empty a target directory that an extraction fills.
//   --less-a   a fixed wait that the first command makes by design (the scanner's 500 ms at
//              the end of a run): the ratio is then also given without it, and without the
//              wait as this machine keeps it (no sleep ends on time: the same sleep, timed here
//              REPS times). --less: both commands make that wait (two runs of the scanner).

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Side {
  std::string label;
  std::vector<std::string> argv;
  std::vector<double> ms;
  int failures = 0;
};

// Runs argv to its end; returns its wait status, or -1 when it could not be started.
int RunQuietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

void Before(const std::string& before) {
  if (!before.empty()) RunQuietly({"/bin/sh", "-c", before});
}

void TimeOnce(Side& side, const std::string& before) {
  Before(before);
  const auto start = std::chrono::steady_clock::now();
  const int status = RunQuietly(side.argv);
  const auto end = std::chrono::steady_clock::now();
  if (status != 0) ++side.failures;
  side.ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// How long a wait of `ms` takes here, with the timer slack the scanner sets for its waits.
double MedianWait(double ms, int reps) {
  prctl(PR_SET_TIMERSLACK, 1UL);
  std::vector<double> taken;
  for (int rep = 0; rep < reps; ++rep) {
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
    taken.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  return Median(taken);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: bench_time_runs REPS BEFORE [--less-a=MS] LABEL_A ARGV_A... ::: LABEL_B "
                 "ARGV_B...\n");
    return 2;
  }
  const int reps = std::max(1, std::atoi(argv[1]));
  const std::string before = argv[2];
  int first = 3;
  double less_a_ms = 0;
  double less_b_ms = 0;
  const std::string option = argv[first];
  if (option.rfind("--less-a=", 0) == 0) {
    less_a_ms = std::atof(argv[first] + 9);
    ++first;
  } else if (option.rfind("--less=", 0) == 0) {
    less_a_ms = less_b_ms = std::atof(argv[first] + 7);
    ++first;
  }
  Side sides[2];
  int which = 0;
  sides[0].label = argv[first];
  for (int i = first + 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == ":::" && which == 0 && i + 1 < argc) {
      which = 1;
      sides[1].label = argv[++i];
    } else {
      sides[which].argv.push_back(arg);
    }
  }
  if (sides[0].argv.empty() || sides[1].argv.empty()) {
    std::fprintf(stderr, "bench_time_runs: both sides need a command\n");
    return 2;
  }
  // One untimed run of each first: page cache and dynamic loader warm for both alike.
  for (Side& side : sides) {
    Before(before);
    RunQuietly(side.argv);
  }
  for (int rep = 0; rep < reps; ++rep) {
    for (Side& side : sides) TimeOnce(side, before);
  }
  const double median_a = Median(sides[0].ms);
  const double median_b = Median(sides[1].ms);
  std::printf("%-34s min %9.2f  med %9.2f ms | %-28s min %9.2f  med %9.2f ms | ratio %5.2f x",
              sides[0].label.c_str(), *std::min_element(sides[0].ms.begin(), sides[0].ms.end()),
              median_a, sides[1].label.c_str(),
              *std::min_element(sides[1].ms.begin(), sides[1].ms.end()), median_b,
              median_b > 0 ? median_a / median_b : 0.0);
  if (less_a_ms > 0 && median_b - less_b_ms > 0) {
    std::printf("; without the %.0f ms wait: med %.2f / %.2f ms, ratio %5.2f x", less_a_ms,
                median_a - less_a_ms, median_b - less_b_ms,
                (median_a - less_a_ms) / (median_b - less_b_ms));
    if (less_b_ms == 0) {
      const double kept_ms = MedianWait(less_a_ms, reps);
      std::printf("; the wait as kept here: med %.2f ms, without it: med %.2f ms, ratio %5.2f x",
                  kept_ms, median_a - kept_ms, (median_a - kept_ms) / median_b);
    }
  }
  for (const Side& side : sides) {
    if (side.failures != 0) {
      std::printf("  (%s: %d of %d runs did not exit 0!)", side.label.c_str(), side.failures, reps);
    }
  }
  std::printf("\n");
  return 0;
}
