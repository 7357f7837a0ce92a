#pragma once
// The PC's I/O ports and hardware interrupts as a program sees them: the four serial ports'
// UARTs, the 8259, the interrupt vector table, the CPU's interrupt flag, and a thread that
// plays the interrupt line. The program owns one instance; this is the hardware state.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/pc/interrupts.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/uart8250.h"
#include "platform/pc/uart_line.h"

namespace kelvane::pc {

/// I/O base of the UART of COM1..COM4 (index 0..3).
inline constexpr std::array<std::uint16_t, 4> kComBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
/// IRQ of COM1..COM4 (index 0..3).
inline constexpr std::array<int, 4> kComIrq = {4, 3, 4, 3};

/// The machine's I/O bus. Ports without a device read FFh and ignore writes, so a serial
/// port without a line attached has no UART. All members are thread-safe.
class IoBus {
 public:
  /// A bus with no UART; the interrupt thread starts with the first attached line.
  IoBus();
  /// Stops the interrupt thread, then drops the lines.
  ~IoBus();
  IoBus(const IoBus&) = delete;
  IoBus& operator=(const IoBus&) = delete;

  /// Puts a UART of kind on COM`com_number` (1..4) with line behind it (replacing any), and
  /// starts the interrupt thread if it is not running yet. Other numbers are ignored.
  void AttachLine(int com_number, std::unique_ptr<UartLine> line,
                  UartKind kind = UartKind::Uart16450);

  /// Reads an I/O port.
  std::uint8_t inportb(std::uint16_t port);
  /// Writes an I/O port.
  void outportb(std::uint16_t port, std::uint8_t value);

  /// The handler vector `number` points at (DOS GetIntVec); empty when none was set.
  InterruptHandler GetIntVec(std::uint8_t number) const;
  /// Points vector `number` at handler (DOS SetIntVec).
  void SetIntVec(std::uint8_t number, InterruptHandler handler);

  /// Clears the CPU's interrupt flag until the returned object ends.
  [[nodiscard]] InterruptsOff DisableInterrupts() { return InterruptsOff(cpu_flag_); }

  /// How many inportb and outportb calls were made so far (for tests of untouched hardware).
  std::uint64_t PortAccessCount() const { return port_accesses_.load(); }
  /// How many times the interrupt of `irq` was delivered to its vector so far.
  std::uint64_t InterruptsDelivered(int irq) const;
  /// How many EOI commands the 8259 received so far.
  std::uint64_t EndOfInterruptCount() const;

  /// Marks a line status error on COM`com_number`'s UART (see Uart8250::InjectLineError).
  void InjectLineError(int com_number, std::uint8_t lsr_error_bits);

  /// Makes the interrupt thread look at the lines now instead of at its next poll.
  void Wake();

 private:
  struct Slot;
  Slot* SlotForPort(std::uint16_t port);
  void UpdateIrqLinesLocked();
  void PumpLocked();
  void Run(std::stop_token stop);
  void StartInterruptThread();

  mutable std::mutex bus_mutex_;  // device state; taken after cpu_flag_, never before
  std::mutex cpu_flag_;           // the CPU's interrupt flag: held = interrupts disabled
  std::array<std::unique_ptr<Uart8250>, 4> uarts_;
  Pic8259 pic_;
  std::array<InterruptHandler, 256> vectors_;
  std::array<std::uint64_t, 8> delivered_{};
  std::atomic<std::uint64_t> port_accesses_{0};

  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool woken_ = false;
  std::mutex thread_mutex_;  // guards the start of thread_
  std::jthread thread_;      // last: started after, stopped before everything above
};

}  // namespace kelvane::pc
