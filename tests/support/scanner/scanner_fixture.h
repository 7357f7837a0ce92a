#pragma once
// A whole scanner run in-process: a temporary drive C: holding a TAG BBS tree, a fake clock,
// the text screen, and a COM port whose line lives in memory.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/environment.h"
#include "platform/host/line_memory.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/multitasker.h"
#include "platform/pc/screen.h"
#include "scanner/core/run_context.h"
#include "scanner/remote/serial_driver.h"
#include "tests/support/bbs_tree.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_drive.h"

namespace kelvane::test {

/// Multitasker checks with settable answers (plain DOS by default).
class FakeMultitasker final : public pc::MultitaskerChecks {
 public:
  std::uint8_t set_date_al = 0xFF;
  std::uint8_t int2f_al = 0x00;
  std::uint8_t SetDateCall(std::uint16_t, std::uint16_t) override { return set_date_al; }
  std::uint8_t Int2F1600() override { return int2f_al; }
};

/// Everything one scanner run needs. The tree is written by WriteTree (tests change
/// `tree` first); C:\KELVANE is the start directory.
class ScannerFixture {
 public:
  ScannerFixture();
  ~ScannerFixture();

  TempDrive drive;
  BbsTree tree;
  FakeClock clock;
  pc::Screen screen;
  dos::Environment env;
  FakeMultitasker multitasker;
  pc::IoBus bus;
  host::MemoryLineState line;  ///< the caller's side of COM1 once AttachCaller was called
  scanner::SerialDriver port;
  /// The COM numbers whose line stands for a serial port with a modem (as tty: lines are);
  /// clear it for a caller on a socket.
  std::vector<int> modem_ports = {1};

  /// Writes the tree (StartedRun does it unless a test did) and makes C:\KELVANE current.
  void WriteTree();
  /// Puts the in-memory caller line on COM1 (otherwise every port has no UART).
  void AttachCaller();

  /// Runs the scanner with these parameters; returns the exit code.
  int Run(const std::vector<std::string>& params);

  /// A run context for stage tests: the tree written, the configuration loaded from it,
  /// start-up done for `params` (defaults: local mode, user 1, C:\UP\, NOTES.TXT, DIR1) with
  /// the status screen shown and the log header written.
  scanner::RunContext& StartedRun(const std::vector<std::string>& params = {
                                      "0", "0", "1", "C:\\UP\\", "NOTES.TXT", "DIR1"});

  /// The text of row `row` (1-based) of the screen, columns col..last_col.
  std::string ScreenText(int row, int col = 1, int last_col = 80) const;
  /// The bytes of a file below drive C: (host path, "/" separated).
  std::string File(const std::string& relative) const { return drive.ReadFile(relative); }
  /// The log file (C:\BBS\GFILES\SYSOP.LOG) and the error file (C:\KELVANE\KELVANE.ERR).
  std::string Log() const { return File("BBS/GFILES/SYSOP.LOG"); }
  std::string ErrorFile() const { return File("KELVANE/KELVANE.ERR"); }

  scanner::RunServices Services();

 private:
  std::unique_ptr<scanner::RunContext> run_;
  bool tree_written_ = false;
};

}  // namespace kelvane::test
