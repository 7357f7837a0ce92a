#pragma once
// A serial line held in memory, for tests: the test plays the modem, feeding received bytes,
// switching DCD and CTS, and reading what was sent.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/pc/uart_line.h"

namespace kelvane::host {

/// The test's side of an in-memory line. The lines made from it share its state, so either
/// may end first.
class MemoryLineState {
 public:
  MemoryLineState();

  /// Queues bytes as if they arrived from the far side.
  void Feed(std::string_view bytes);
  /// Switches DCD.
  void SetCarrier(bool on);
  /// Switches CTS.
  void SetClearToSend(bool on);
  /// Whether the far side takes bytes now (off: a reader that has stopped reading, so the
  /// UART's holding register stays full).
  void SetTakesBytes(bool on);
  /// Everything the UART has sent so far.
  std::string Sent() const;
  /// Bytes fed but not yet taken by the UART.
  std::size_t Unread() const;
  /// The DTR output the UART drives now.
  pc::DtrState Dtr() const;

 private:
  friend class MemoryLine;
  struct Shared {
    mutable std::mutex mutex;
    std::deque<std::uint8_t> incoming;
    std::string sent;
    bool carrier = true;
    bool clear_to_send = true;
    bool takes_bytes = true;
    pc::DtrState dtr = pc::DtrState::On;
    std::function<void()> wakeup;
  };
  void Notify();

  std::shared_ptr<Shared> shared_;
};

/// The UART side of a MemoryLineState.
class MemoryLine final : public pc::UartLine {
 public:
  explicit MemoryLine(const MemoryLineState& state) : shared_(state.shared_) {}
  /// Forgets the wake-up, so that the state never calls into a machine that is gone.
  ~MemoryLine() override;

  std::optional<std::uint8_t> Receive() override;
  bool TransmitReady() override;
  void Transmit(std::uint8_t byte) override;
  bool CarrierDetect() override;
  bool ClearToSend() override;
  void SetDtr(pc::DtrState state) override;
  void SetWakeup(std::function<void()> wakeup) override;

 private:
  std::shared_ptr<MemoryLineState::Shared> shared_;
};

}  // namespace kelvane::host
