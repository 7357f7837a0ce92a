/*
 * Models the UART's registers between a program's port accesses and a serial line. Read and Write
 * mostly change register state, while Pump moves at most one byte each way per call and samples
 * the modem signals. The interrupt cause is not stored but derived from the flags these three
 * leave behind, so InterruptLine follows them directly. Nothing here locks, so the caller must
 * serialise the calls.
 */
#include "platform/pc/uart8250.h"

#include <utility>

namespace kelvane::pc {

using namespace uart_bits;

Uart8250::Uart8250(std::unique_ptr<UartLine> line, UartKind kind)
    : line_(std::move(line)), kind_(kind), fifo_enabled_(kind == UartKind::Uart16550FifoOn) {
  // The signals the modem shows at the start are the state, not a change.
  SampleModemInputs();
  // Without this, enabling the modem status interrupt could raise one for signals that never
  // changed.
  msr_ &= static_cast<std::uint8_t>(~kMsrDeltas);
}

// The order of the tests is the chip's interrupt priority. One cause is reported at a time, and a
// lower one shows once the higher is cleared: line errors by reading the line status, received
// data by reading the byte, modem changes by reading the modem status.
std::uint8_t Uart8250::PendingCause() const {
  if ((ier_ & kIerLineStatus) && lsr_errors_) return kIirLineStatus;
  if ((ier_ & kIerReceived) && data_ready_) return kIirReceived;
  if ((ier_ & kIerTransmitEmpty) && thre_pending_) return kIirTransmitEmpty;
  if ((ier_ & kIerModemStatus) && (msr_ & kMsrDeltas)) return kIirModemStatus;
  return kIirNonePending;
}

bool Uart8250::InterruptLine() const {
  // OUT2 gates only the wire to the interrupt controller; a program that polls the interrupt ID
  // register still sees the cause.
  return (mcr_ & kMcrOut2) && PendingCause() != kIirNonePending;
}

std::uint8_t Uart8250::Read(std::uint16_t offset) {
  switch (offset) {
    case uart_reg::kData:
      if (lcr_ & kLcrDivisorLatch) return divisor_low_;
      // Frees the receive register so that the next Pump can fetch another byte; rbr_ keeps its
      // value, so reading again repeats it.
      data_ready_ = false;
      return rbr_;
    case uart_reg::kInterruptEnable:
      if (lcr_ & kLcrDivisorLatch) return divisor_high_;
      return ier_;
    case uart_reg::kInterruptId: {
      std::uint8_t iir = PendingCause();
      // Reporting a transmit-empty interrupt is what acknowledges it on this chip.
      if (iir == kIirTransmitEmpty) thre_pending_ = false;
      if (fifo_enabled_) {
        // Without a trigger level, waiting data shows as the FIFO's character timeout.
        if (iir == kIirReceived) iir |= kIirFifoTimeout;
        iir |= kIirFifosEnabled;
      }
      return iir;
    }
    case uart_reg::kLineControl:
      return lcr_;
    case uart_reg::kModemControl:
      return mcr_;
    case uart_reg::kLineStatus: {
      std::uint8_t lsr = lsr_errors_;
      if (data_ready_) lsr |= kLsrDataReady;
      if (!thr_full_) lsr |= kLsrHoldingEmpty;
      // The transmitter is empty only once the line has passed on what it took.
      if (!thr_full_ && line_drained_) lsr |= kLsrTransmitterEmpty;
      // Errors are reported once: reading the register clears them, and with them the line status
      // interrupt.
      lsr_errors_ = 0;
      return lsr;
    }
    case uart_reg::kModemStatus: {
      // Sampled here so the answer is current rather than as old as the last Pump. Only the change
      // bits are cleared afterwards; the signal levels stay.
      SampleModemInputs();
      std::uint8_t msr = msr_;
      msr_ &= static_cast<std::uint8_t>(~kMsrDeltas);
      return msr;
    }
    default:
      return scratch_;
  }
}

void Uart8250::Write(std::uint16_t offset, std::uint8_t value) {
  switch (offset) {
    case uart_reg::kData:
      if (lcr_ & kLcrDivisorLatch) {
        divisor_low_ = value;
        return;
      }
      // The byte waits here until Pump hands it on. A second write before then replaces it, so a
      // program must first see the holding register empty.
      thr_ = value;
      thr_full_ = true;
      line_drained_ = false;
      thre_pending_ = false;
      return;
    case uart_reg::kInterruptEnable: {
      if (lcr_ & kLcrDivisorLatch) {
        divisor_high_ = value;
        return;
      }
      // Only the step from off to on counts; writing the same enable bits again raises nothing.
      const bool transmit_switched_on = !(ier_ & kIerTransmitEmpty) && (value & kIerTransmitEmpty);
      ier_ = value & 0x0F;
      // Enabling the transmit interrupt while the holding register is empty raises it at once.
      if (transmit_switched_on && !thr_full_) thre_pending_ = true;
      return;
    }
    case uart_reg::kInterruptId:
      if (kind_ != UartKind::Uart16450) fifo_enabled_ = (value & kFcrEnable) != 0;
      return;
    case uart_reg::kLineControl:
      lcr_ = value;
      return;
    case uart_reg::kModemControl: {
      const bool dtr_was_on = (mcr_ & kMcrDtr) != 0;
      mcr_ = value & 0x1F;
      const bool dtr_is_on = (mcr_ & kMcrDtr) != 0;
      // The line hears only real changes, so rewriting the register to alter another bit does not
      // signal DTR again.
      if (dtr_was_on != dtr_is_on) line_->SetDtr(dtr_is_on ? DtrState::On : DtrState::Off);
      return;
    }
    case uart_reg::kLineStatus:
    case uart_reg::kModemStatus:
      return;  // read-only on the real chip
    default:
      scratch_ = value;
      return;
  }
}

void Uart8250::SampleModemInputs() {
  const bool cts = line_->ClearToSend();
  const bool dcd = line_->CarrierDetect();
  std::uint8_t now = 0;
  if (cts) now |= kMsrCts;
  if (dcd) now |= kMsrDcd | kMsrDsr;
  const std::uint8_t changed = (msr_ ^ now) & (kMsrCts | kMsrDcd | kMsrDsr);
  // Earlier change bits are kept until the status is read, so a carrier that drops and returns
  // between two reads still shows as changed.
  std::uint8_t deltas = msr_ & kMsrDeltas;
  if (changed & kMsrCts) deltas |= kMsrDeltaCts;
  if (changed & kMsrDsr) deltas |= kMsrDeltaDsr;
  if (changed & kMsrDcd) deltas |= kMsrDeltaDcd;
  msr_ = static_cast<std::uint8_t>(now | deltas);
}

void Uart8250::Pump() {
  if (thr_full_ && line_->TransmitReady()) {
    line_->Transmit(thr_);
    thr_full_ = false;
    thre_pending_ = true;
  }
  // Asked after the transmit step, so a byte handed over just now counts as undrained until the
  // line reports otherwise.
  line_drained_ = !thr_full_ && line_->TransmitDrained();
  // While the program has not read the last byte, the next one is left in the line, so nothing is
  // overwritten.
  if (!data_ready_) {
    if (auto byte = line_->Receive()) {
      rbr_ = *byte;
      data_ready_ = true;
    }
  }
  SampleModemInputs();
}

void Uart8250::InjectLineError(std::uint8_t lsr_error_bits) {
  // Errors add up until the line status is read; bits outside the error mask are dropped.
  lsr_errors_ |= lsr_error_bits & kLsrErrors;
}

}  // namespace kelvane::pc
