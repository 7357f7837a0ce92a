#pragma once
// Runs the built stand-in DOS programs the way the scanner does (a command tail through EXEC,
// DOS paths on a temporary drive C:) and builds the small files their tests need.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos/environment.h"
#include "platform/dos/exec.h"
#include "tests/support/made_files.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {

/// A temporary drive C: for the stand-ins, with D: as their TMPDIR so that a test can see
/// whatever they leave behind outside C:.
class StandInTest : public ::testing::Test {
 public:
  StandInTest();

  /// Runs build/dosbin/`program` with `tail` in the current DOS directory. `extra_env` is set
  /// on top of this process's environment (KELVANE_DRIVES and TMPDIR already are). Returns the
  /// DOS status word (kind << 8 | code); a start failure is an ADD_FAILURE and 0xFFFF.
  int RunStandIn(std::string_view program, std::string_view tail,
                 const std::vector<std::pair<std::string, std::string>>& extra_env = {});

  /// The same with `env` exactly as given (see StandInEnvironment).
  int RunStandIn(std::string_view program, std::string_view tail, const dos::Environment& env);

  /// This process's environment with KELVANE_DRIVES, TMPDIR and `extra_env` set.
  dos::Environment StandInEnvironment(
      const std::vector<std::pair<std::string, std::string>>& extra_env = {}) const;

  /// Starts build/dosbin/`program` with `tail` split at blanks and `env`, without waiting;
  /// returns its pid (a failure and -1 when it did not start).
  static int SpawnStandIn(std::string_view program, std::string_view tail,
                          const dos::Environment& env);

  /// Waits for a process started by SpawnStandIn; returns its raw wait status.
  static int WaitFor(int pid);

  /// Runs a real host tool (found on the host PATH) with `tail` split at blanks, in the host
  /// directory `host_cwd`; returns its exit status. For making archives with the real packers.
  int RunHost(std::string_view program, std::string_view tail, const std::string& host_cwd);

  /// Host path of C:`relative` ("UP/X.ZIP").
  std::string Host(std::string_view relative) const { return drive_.HostPath(relative); }

  /// Names of the entries directly in a host directory, sorted.
  static std::vector<std::string> Entries(const std::string& host_dir);

  /// Every entry (files, links, directories) below the temporary tree, as paths relative to
  /// it; for checking that nothing landed anywhere unexpected.
  std::vector<std::string> AllEntries() const;

  TempDrive drive_{"D"};
};

/// The pid of a child of `parent` once one exists, looking for at most about 20 s; -1 when
/// none appeared.
int FirstChildOf(int parent);

/// True once `pid` is gone (or only a zombie), looking for at most about 20 s.
bool GoneSoon(int pid);

/// Pseudo-random printable text of `size` bytes from `seed`: compresses poorly enough that a
/// damaged byte in its middle lands in its packed data.
std::string NoisyText(std::size_t size, std::uint32_t seed);

}  // namespace kelvane::test
