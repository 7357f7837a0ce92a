/*
 * Walks a search path from left to right and returns the first match, leaving the rest unexamined.
 */
#include "platform/host/host_programs.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kelvane::host {

std::optional<std::string> FindHostProgram(std::string_view name,
                                           std::optional<std::string_view> path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const std::string_view path =
      path_value && !path_value->empty() ? *path_value : kSystemProgramPath;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view dir = path.substr(start, end - start);
    // Advanced before the test below, whose continue would otherwise meet the same entry forever.
    start = end + 1;
    // A relative entry would be looked up from whatever the current directory is.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat info {};
    // stat follows links, so a link to a program counts. Directories can pass X_OK too, hence the
    // test for a regular file.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace kelvane::host
