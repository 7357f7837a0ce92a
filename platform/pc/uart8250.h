#pragma once
// Register model of an 8250/16450 UART (optionally a 16550 whose FIFOs were left enabled),
// kept apart from the byte backend behind it.

#include <cstdint>
#include <memory>

#include "platform/pc/uart_line.h"

namespace kelvane::pc {

/// Which chip the model answers as.
enum class UartKind {
  Uart16450,        ///< 8250/16450: the interrupt identification register has bits 0-2 only
  Uart16550FifoOn,  ///< 16550 whose FIFOs an earlier program left enabled (IIR bits 3, 6, 7)
};

/// Register offsets from the port base.
namespace uart_reg {
inline constexpr std::uint16_t kData = 0;  ///< receive buffer / transmit holding
inline constexpr std::uint16_t kInterruptEnable = 1;
inline constexpr std::uint16_t kInterruptId = 2;  ///< read: IIR; write: FIFO control (16550)
inline constexpr std::uint16_t kLineControl = 3;
inline constexpr std::uint16_t kModemControl = 4;
inline constexpr std::uint16_t kLineStatus = 5;
inline constexpr std::uint16_t kModemStatus = 6;
inline constexpr std::uint16_t kScratch = 7;
}  // namespace uart_reg

/// One UART with its line. Not thread-safe: the owning bus serialises every call.
class Uart8250 {
 public:
  /// The UART owns line (which must not be null).
  Uart8250(std::unique_ptr<UartLine> line, UartKind kind);

  /// Reads the register at offset 0..7 with its side effects (reading the receive buffer
  /// takes the byte, reading the LSR clears its error bits, the MSR its delta bits, the IIR
  /// a transmit-empty interrupt it reports).
  std::uint8_t Read(std::uint16_t offset);

  /// Writes the register at offset 0..7 with its side effects.
  void Write(std::uint16_t offset, std::uint8_t value);

  /// Exchanges with the line, as the chip's shift registers and modem inputs would: a sent
  /// byte leaves the holding register, a received byte enters an empty receive buffer, and
  /// modem signal changes set the delta bits. The LSR's transmitter-empty bit (40h) shows
  /// that the holding register is empty and the line has passed everything on.
  void Pump();

  /// The chip's interrupt output to the 8259: a cause pending that IER enables, gated by OUT2.
  bool InterruptLine() const;

  /// Marks a line status error (LSR bits 1-4: overrun, parity, framing, break), as a bad
  /// signal on the wire would; it stays until the LSR is read.
  void InjectLineError(std::uint8_t lsr_error_bits);

  /// The line, for the owner's wake-up wiring.
  UartLine& Line() { return *line_; }

 private:
  std::uint8_t PendingCause() const;  // IIR value without FIFO bits
  void SampleModemInputs();

  std::unique_ptr<UartLine> line_;
  UartKind kind_;
  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0x03;
  std::uint8_t mcr_ = 0x03;  // the BBS left DTR and RTS on, OUT2 off
  std::uint8_t msr_ = 0;
  std::uint8_t lsr_errors_ = 0;
  std::uint8_t scratch_ = 0;
  std::uint8_t divisor_low_ = 0x0C;  // 9600 bps, whatever the BBS set
  std::uint8_t divisor_high_ = 0;
  std::uint8_t rbr_ = 0;
  bool data_ready_ = false;
  std::uint8_t thr_ = 0;
  bool thr_full_ = false;
  bool thre_pending_ = false;
  bool line_drained_ = true;  // the line holds nothing of ours on its way out
  bool fifo_enabled_ = false;
};

}  // namespace kelvane::pc
