#pragma once
// `kelvn690 --check` as another program starts it, for the tests that play files through it.

#include <string>
#include <vector>

#include "tests/e2e/child_process.h"

namespace kelvane::test {

/// build/kelvn690 --check with `args` after it, in `cwd`: no KELVANE_DRIVES and no KELVANE_PATH
/// (the stand-ins are found beside the program, as an installed one finds them), ClamAV's
/// clamscan with the database `clamav_db` and never a daemon of this machine, TMPDIR `tmpdir`.
ChildRun CheckCommand(const std::vector<std::string>& args, const std::string& clamav_db,
                      const std::string& tmpdir, const std::string& cwd);

/// Runs `run` with its stdout into the new file `out_path`, which `out` then holds; returns the
/// exit status as RunChild does.
int RunCapturingStdout(ChildRun run, const std::string& out_path, std::string& out);

/// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace kelvane::test
