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

/// The bits of the registers, named once for the model and for any driver written against it.
namespace uart_bits {
// Interrupt enable register.
inline constexpr std::uint8_t kIerReceived = 0x01;
inline constexpr std::uint8_t kIerTransmitEmpty = 0x02;
inline constexpr std::uint8_t kIerLineStatus = 0x04;
inline constexpr std::uint8_t kIerModemStatus = 0x08;

// Interrupt identification register: bit 0 clear when a cause is pending, bits 1-2 the cause
// of highest priority, and on a 16550 with its FIFOs on the timeout bit and bits 6-7.
inline constexpr std::uint8_t kIirNonePending = 0x01;
inline constexpr std::uint8_t kIirModemStatus = 0x00;
inline constexpr std::uint8_t kIirTransmitEmpty = 0x02;
inline constexpr std::uint8_t kIirReceived = 0x04;
inline constexpr std::uint8_t kIirLineStatus = 0x06;
inline constexpr std::uint8_t kIirFifoTimeout = 0x08;
inline constexpr std::uint8_t kIirFifosEnabled = 0xC0;

// Line control register.
inline constexpr std::uint8_t kLcr8N1 = 0x03;  ///< 8 data bits, no parity, 1 stop bit
inline constexpr std::uint8_t kLcrDivisorLatch = 0x80;

// Modem control register.
inline constexpr std::uint8_t kMcrDtr = 0x01;
inline constexpr std::uint8_t kMcrRts = 0x02;
inline constexpr std::uint8_t kMcrOut2 = 0x08;  ///< gates the interrupt output to the 8259

// Line status register.
inline constexpr std::uint8_t kLsrDataReady = 0x01;
inline constexpr std::uint8_t kLsrErrors = 0x1E;  ///< overrun, parity, framing, break
inline constexpr std::uint8_t kLsrHoldingEmpty = 0x20;
inline constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;

// Modem status register: delta bits 0-3, signals 4-7.
inline constexpr std::uint8_t kMsrDeltaCts = 0x01;
inline constexpr std::uint8_t kMsrDeltaDsr = 0x02;
inline constexpr std::uint8_t kMsrDeltaDcd = 0x08;
inline constexpr std::uint8_t kMsrDeltas = 0x0F;
inline constexpr std::uint8_t kMsrCts = 0x10;
inline constexpr std::uint8_t kMsrDsr = 0x20;
inline constexpr std::uint8_t kMsrDcd = 0x80;

// FIFO control register (a write to the identification register's offset, 16550).
inline constexpr std::uint8_t kFcrEnable = 0x01;
}  // namespace uart_bits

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
  std::uint8_t lcr_ = uart_bits::kLcr8N1;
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
