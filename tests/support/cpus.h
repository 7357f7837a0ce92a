#pragma once
// The CPUs the tests' processes may run on.

#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace kelvane::test {

inline cpu_set_t OurCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  return cpus;
}

inline std::vector<int> CpuList(const cpu_set_t& cpus) {
  std::vector<int> list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &cpus)) list.push_back(cpu);
  }
  return list;
}

/// The CPUs a thread may run on as the kernel shows them ("0-3,6"); empty once it is gone.
inline std::string AllowedCpus(pid_t pid, pid_t tid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Cpus_allowed_list:", 0) == 0) return line.substr(line.find('\t') + 1);
  }
  return "";
}

inline std::string AllowedCpus(pid_t pid) {
  return AllowedCpus(pid, pid);
}

}  // namespace kelvane::test
