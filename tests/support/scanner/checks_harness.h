#pragma once
// What the tests of the upload checks share: a started run with the scripted programs on its
// PATH, and a catch for the stages that end the run.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scanner/core/process_end.h"
#include "tests/support/log_text.h"
#include "tests/support/scanner/scanner_fixture.h"
#include "tests/support/scripted_programs.h"
#include "tests/support/wait_for.h"

namespace kelvane::test {

/// How a stage ended the process, or nullopt when it returned.
inline std::optional<scanner::ProcessEnd> EndOf(const std::function<void()>& stage) {
  try {
    stage();
  } catch (const scanner::ProcessEnd& end) {
    return end;
  }
  return std::nullopt;
}

/// A fixture with the scripts in C:\BIN on the run's PATH.
class ChecksHarness {
 public:
  ChecksHarness() { programs.UsePath(f.env); }

  /// A started run for the upload `name` in C:\UP\ (written with `contents`), local mode.
  scanner::RunContext& Upload(const std::string& name, const std::string& contents = "PK-data",
                              const std::string& speed = "0", const std::string& port = "0") {
    f.WriteTree();
    f.drive.WriteFile("UP/" + name, contents);
    return f.StartedRun({speed, port, "1", "C:\\UP\\", name, "DIR1"});
  }

  /// The attribute of the stage label written at column 4 of `row`.
  std::uint8_t LabelAttr(int row) const { return f.screen.Cell(4, row).attr; }

  ScannerFixture f;
  ScriptedPrograms programs{f.drive};
};

inline constexpr std::uint8_t kRedOnBlue = 0x14;
inline constexpr std::uint8_t kGreyOnBlue = 0x17;

}  // namespace kelvane::test
