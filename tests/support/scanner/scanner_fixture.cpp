/*
 * Wires the drive, clock, screen and port into services for a scanner run. Run goes through the
 * whole scanner and expects WriteTree to have been called if the test needs the tree. StartedRun
 * writes it when needed, stops after start-up and keeps the context for the test.
 */
#include "tests/support/scanner/scanner_fixture.h"

#include "scanner/core/process_end.h"
#include "scanner/driver/run_driver.h"

namespace kelvane::test {

ScannerFixture::ScannerFixture() : tree(drive.Root()), port(bus, clock) {}

ScannerFixture::~ScannerFixture() {
  // The run goes first, before the port it was given is closed.
  run_.reset();
  port.ClosePort();
}

void ScannerFixture::WriteTree() {
  tree.Write();
  tree_written_ = true;
  drive.Dos().ChangeDirectory("C:\\KELVANE");
}

void ScannerFixture::AttachCaller() {
  bus.AttachLine(1, std::make_unique<host::MemoryLine>(line));
}

scanner::RunServices ScannerFixture::Services() {
  return scanner::RunServices{drive.Dos(), screen, clock, env, multitasker, port, {}, modem_ports};
}

int ScannerFixture::Run(const std::vector<std::string>& params) {
  return scanner::RunScanner(Services(), params);
}

scanner::RunContext& ScannerFixture::StartedRun(const std::vector<std::string>& params) {
  // Writing the tree again would overwrite files a test has changed since.
  if (!tree_written_) WriteTree();
  drive.Dos().ChangeDirectory("C:\\KELVANE");
  run_ = std::make_unique<scanner::RunContext>(Services());
  // Read after the directory change, so the run starts from C:\KELVANE.
  run_->StartDir = drive.Dos().CurrentDirectory();
  scanner::StartUp(*run_, params);
  return *run_;
}

std::string ScannerFixture::ScreenText(int row, int col, int last_col) const {
  std::string text;
  for (int c = col; c <= last_col; ++c) text += static_cast<char>(screen.Cell(c, row).ch);
  return text;
}

}  // namespace kelvane::test
