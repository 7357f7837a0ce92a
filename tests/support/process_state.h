#pragma once
// What the tests read of a host process they started.

#include <sys/types.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>

namespace kelvane::test {

/// Whether a process still runs; a zombie waiting for its parent does not.
inline bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

}  // namespace kelvane::test
