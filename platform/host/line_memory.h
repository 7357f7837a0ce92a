#pragma once
// A serial line held in memory, for tests: the test plays the modem, feeding received bytes,
// switching DCD and CTS, and reading what was sent.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/pc/uart_line.h"

namespace kelvane::host {

/// The shared state of a MemoryLine, kept by the test while the UART owns the line.
class MemoryLineState {
 public:
  /// Queues bytes as if they arrived from the far side.
  void Feed(std::string_view bytes);
  /// Switches DCD.
  void SetCarrier(bool on);
  /// Switches CTS.
  void SetClearToSend(bool on);
  /// Everything the UART has sent so far.
  std::string Sent() const;
  /// Bytes fed but not yet taken by the UART.
  std::size_t Unread() const;
  /// The DTR output the UART drives now.
  pc::DtrState Dtr() const;

 private:
  friend class MemoryLine;
  void Notify();

  mutable std::mutex mutex_;
  std::deque<std::uint8_t> incoming_;
  std::string sent_;
  bool carrier_ = true;
  bool clear_to_send_ = true;
  pc::DtrState dtr_ = pc::DtrState::On;
  std::function<void()> wakeup_;
};

/// The UART side of a MemoryLineState.
class MemoryLine final : public pc::UartLine {
 public:
  /// state must outlive the line.
  explicit MemoryLine(MemoryLineState& state) : state_(state) {}
  /// Forgets the wake-up, so that the state can outlive the machine.
  ~MemoryLine() override;

  std::optional<std::uint8_t> Receive() override;
  bool TransmitReady() override { return true; }
  void Transmit(std::uint8_t byte) override;
  bool CarrierDetect() override;
  bool ClearToSend() override;
  void SetDtr(pc::DtrState state) override;
  void SetWakeup(std::function<void()> wakeup) override;

 private:
  MemoryLineState& state_;
};

}  // namespace kelvane::host
