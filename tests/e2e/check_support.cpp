/*
 * Prepares and runs `--check` children: the command gets a small fixed environment, its output
 * goes through a temporary file, and the text is then split for line-by-line assertions.
 */
#include "tests/e2e/check_support.h"

#include <fcntl.h>
#include <unistd.h>

#include "tests/e2e/e2e_support.h"

namespace kelvane::test {

ChildRun CheckCommand(const std::vector<std::string>& args, const std::string& clamav_db,
                      const std::string& tmpdir, const std::string& cwd) {
  ChildRun run{KELVANE_BUILD_DIR "/kelvn690",
               {"--check"},
               {"KELVANE_CLAMAV_DB=" + clamav_db, "KELVANE_CLAMD_CONF=" + tmpdir + "/NO-CLAMD.CONF",
                "KELVANE_TOOL_TIMEOUT=120", "TMPDIR=" + tmpdir, "PATH=/usr/bin:/bin"},
               cwd};
  run.args.insert(run.args.end(), args.begin(), args.end());
  return run;
}

int RunCapturingStdout(ChildRun run, const std::string& out_path, std::string& out) {
  // The child gets this descriptor as stdin as well as stdout, hence O_RDWR. Its dup2 copies
  // survive the exec, while O_CLOEXEC closes the original.
  const int fd = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  run.stdio_fd = fd;
  const int code = RunChild(run);
  close(fd);
  out = ReadHostFile(out_path);
  unlink(out_path.c_str());
  return code;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without '\n' still counts: "a\nb" and "a\nb\n" both give two lines, and empty
    // text gives none.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace kelvane::test
