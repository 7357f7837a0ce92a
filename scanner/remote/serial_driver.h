#pragma once
// The scanner's own interrupt-driven driver for the caller's COM port: an 8250/16450 UART
// driven through its registers, a 128-byte receive ring and a 16-byte transmit ring.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/str.h"
#include "platform/dos/clock.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"

namespace kelvane::scanner {

/// Results of OpenPort.
inline constexpr std::uint16_t kPortOpened = 0;
inline constexpr std::uint16_t kNoSuchPort = 1;  ///< port 0 or above 4: local mode
inline constexpr std::uint16_t kNoUart = 2;      ///< no UART answers at the port's address
inline constexpr std::uint16_t kDriverAlreadyOpen = 3;

/// How long SendChar waits for room in the transmit ring before it takes the line as gone.
inline constexpr std::uint64_t kTransmitWaitLimitMs = 10'000;

/// Ring sizes; slots are numbered from 1.
inline constexpr std::uint16_t kReceiveRingSize = 128;
inline constexpr std::uint16_t kTransmitRingSize = 16;

/// The serial driver. The run context owns one; while the port is open the driver's
/// interrupt handler runs on the machine's interrupt thread, so the driver must outlive the
/// open state (PortExitHook sees to that) and must not be moved.
class SerialDriver {
 public:
  /// bus and clock must outlive the driver.
  SerialDriver(pc::IoBus& bus, dos::Clock& clock);
  /// Unhooks the handler if the port was left open (after Abandon), so the interrupt
  /// thread never calls into a dead driver; restores nothing else.
  ~SerialDriver();
  SerialDriver(const SerialDriver&) = delete;
  SerialDriver& operator=(const SerialDriver&) = delete;

  /// Takes over COM`port_number`. Returns kPortOpened, kNoSuchPort (no register touched),
  /// kNoUart (only the IER at that address was written, with 0) or kDriverAlreadyOpen.
  std::uint16_t OpenPort(std::uint16_t port_number);

  /// First sends what is queued for the caller: waits while the transmit ring, the UART's
  /// holding register or the line still have bytes to send, the carrier is on and the line
  /// was not given up; after kTransmitWaitLimitMs without progress the line is given up and
  /// the rest is lost. Then gives back the saved MCR and IER, the port's own 8259 mask bit
  /// and the saved vector. Nothing when not open.
  void ClosePort();

  /// True when the port is open, the line was not given up by SendChar, and DCD is on.
  bool CarrierDetect();

  /// Queues byte for sending, waiting while the transmit ring is full. After
  /// kTransmitWaitLimitMs without room the line is taken as gone: the byte is dropped and
  /// from then on nothing is sent and CarrierDetect is false. Nothing when not open.
  void SendChar(std::uint8_t byte);

  /// SendChar for each character of text in order.
  void SendString(const Str<255>& text);

  /// The oldest received byte; 0 when the port is closed or nothing is waiting.
  std::uint8_t ReceiveChar();

  /// True when nothing is waiting or the port is closed.
  bool ReceiveEmpty();

  /// True when the transmit ring holds fewer than 16 bytes or the port is closed.
  bool TransmitRoom();

  /// Empties the receive ring (count 0, both indices 1).
  void ClearReceiveRing();
  /// Empties the transmit ring (count 0, both indices 1).
  void ClearTransmitRing();

  /// Clears DTR, leaving the other modem control bits. Nothing when not open.
  void DropDtr();

  /// True while the driver owns a UART and its interrupt.
  bool PortOpen() const { return port_open_.load(); }

 private:
  void ComInterrupt();
  enum class TransmitInterrupt { Off, On };
  void SwitchTransmitInterrupt(TransmitInterrupt state);  // interrupts disabled, or the handler

  pc::IoBus& bus_;
  dos::Clock& clock_;
  std::atomic<bool> port_open_{false};
  std::atomic<bool> line_gone_{false};

  std::uint16_t data_reg_ = 0;
  std::uint16_t ier_reg_ = 0;
  std::uint16_t iir_reg_ = 0;
  std::uint16_t lcr_reg_ = 0;
  std::uint16_t mcr_reg_ = 0;
  std::uint16_t lsr_reg_ = 0;
  std::uint16_t msr_reg_ = 0;
  std::uint8_t vector_ = 0;
  std::uint8_t irq_bit_ = 0;

  std::uint8_t saved_ier_ = 0;
  std::uint8_t saved_mcr_ = 0;
  std::uint8_t saved_mask_ = 0;
  pc::InterruptHandler saved_vector_;

  // Touched only with interrupts disabled or from the handler.
  std::array<std::uint8_t, kReceiveRingSize> receive_ring_{};
  std::uint16_t receive_write_ = 1;
  std::uint16_t receive_read_ = 1;
  std::uint16_t receive_count_ = 0;
  std::array<std::uint8_t, kTransmitRingSize> transmit_ring_{};
  std::uint16_t transmit_write_ = 1;
  std::uint16_t transmit_read_ = 1;
  std::uint16_t transmit_count_ = 0;

  // The handler counts each byte it sends, so that a waiting SendChar wakes at once.
  bool WaitForTransmitProgress();
  // Switches the transmit interrupt on when bytes wait, CTS is on and it is off (a CTS change
  // read away outside the handler); returns whether CTS is on.
  bool RestartStalledTransmit();
  bool TransmitDrained();
  void DrainTransmit();
  std::mutex progress_mutex_;
  std::condition_variable progress_cv_;
  std::uint64_t bytes_sent_ = 0;
};

/// Owns the open port for the process: its end closes the port at every way the program
/// ends, except after Abandon (the reboot, which restarts the machine with the port as is).
class PortExitHook {
 public:
  explicit PortExitHook(SerialDriver& driver) : driver_(&driver) {}
  ~PortExitHook() {
    if (driver_) driver_->ClosePort();
  }
  PortExitHook(const PortExitHook&) = delete;
  PortExitHook& operator=(const PortExitHook&) = delete;

  /// Leaves the port as it is when the hook ends.
  void Abandon() { driver_ = nullptr; }

 private:
  SerialDriver* driver_;
};

}  // namespace kelvane::scanner
