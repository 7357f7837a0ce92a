#pragma once
// A serial line over a host file descriptor: a tty (real modem lines), a socket or a pipe
// (carrier until EOF or an error), or a pty (whose far side closing reads EIO).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/pc/uart_line.h"

namespace kelvane::host {

/// Whether the line closes its descriptors when it ends.
enum class FdOwnership { Owned, Borrowed };

/// A line over a read and a write descriptor (the same one for ttys and sockets). A tty is
/// put in raw mode at its current speed for the life of the line and given its settings back
/// at the end. Any failure of the descriptor is carrier loss.
class FdLine final : public pc::UartLine {
 public:
  /// Wraps read_fd/write_fd; ownership says whether the end closes them.
  FdLine(int read_fd, int write_fd, FdOwnership ownership);
  ~FdLine() override;
  FdLine(const FdLine&) = delete;
  FdLine& operator=(const FdLine&) = delete;

  std::optional<std::uint8_t> Receive() override;
  bool TransmitReady() override;
  void Transmit(std::uint8_t byte) override;
  bool TransmitDrained() override;
  bool CarrierDetect() override;
  bool ClearToSend() override;
  void SetDtr(pc::DtrState state) override;

  /// True when the read descriptor is a terminal (tty or pty).
  bool IsTerminal() const { return is_tty_; }

 private:
  struct SavedTerminal;
  std::optional<int> ModemLines() const;  // TIOCMGET bits, or nullopt when not a modem
  void Fill();
  void DrainToWire();

  int read_fd_;
  int write_fd_;
  FdOwnership ownership_;
  bool is_tty_ = false;
  bool is_socket_ = false;
  bool lost_ = false;
  std::unique_ptr<SavedTerminal> saved_terminal_;
  std::optional<std::uint8_t> unsent_;  // a byte the descriptor refused for now
  std::string buffer_;
  std::size_t buffer_pos_ = 0;
};

}  // namespace kelvane::host
