#include "scanner/remote/serial_driver.h"

#include <chrono>

#include "platform/pc/pic8259.h"
#include "platform/pc/uart8250.h"

namespace kelvane::scanner {

namespace {

struct PortEntry {
  std::uint16_t base;
  std::uint8_t vector;
  std::uint8_t irq;
};

// PortBase, PortVector and PortIrq of COM1..COM4.
constexpr std::array<PortEntry, 4> kPorts = {{
    {0x3F8, 0x0C, 4},
    {0x2F8, 0x0B, 3},
    {0x3E8, 0x0C, 4},
    {0x2E8, 0x0B, 3},
}};

namespace bits = pc::uart_bits;
namespace reg = pc::uart_reg;

}  // namespace

SerialDriver::SerialDriver(pc::IoBus& bus, dos::Clock& clock) : bus_(bus), clock_(clock) {}

SerialDriver::~SerialDriver() {
  if (!port_open_) return;
  bus_.SetIntVec(vector_, {});
  // A handler already running holds the interrupt flag; once we have it, none is.
  auto cli = bus_.DisableInterrupts();
}

std::uint16_t SerialDriver::OpenPort(std::uint16_t port_number) {
  if (port_open_) return kDriverAlreadyOpen;
  if (port_number < 1 || port_number > 4) return kNoSuchPort;

  const PortEntry& port = kPorts[port_number - 1];
  data_reg_ = port.base + reg::kData;
  ier_reg_ = port.base + reg::kInterruptEnable;
  iir_reg_ = port.base + reg::kInterruptId;
  lcr_reg_ = port.base + reg::kLineControl;
  mcr_reg_ = port.base + reg::kModemControl;
  lsr_reg_ = port.base + reg::kLineStatus;
  msr_reg_ = port.base + reg::kModemStatus;
  vector_ = port.vector;
  irq_bit_ = static_cast<std::uint8_t>(1u << port.irq);

  // An empty socket reads back all ones; a UART keeps the 0.
  saved_ier_ = bus_.inportb(ier_reg_);
  bus_.outportb(ier_reg_, 0);
  if (bus_.inportb(ier_reg_) != 0) return kNoUart;

  {
    auto cli = bus_.DisableInterrupts();
    saved_mask_ = bus_.inportb(pc::kPicMaskPort);
    bus_.outportb(pc::kPicMaskPort, saved_mask_ | irq_bit_);
  }
  ClearTransmitRing();
  ClearReceiveRing();
  saved_vector_ = bus_.GetIntVec(vector_);
  bus_.SetIntVec(vector_, [this] { ComInterrupt(); });
  port_open_ = true;

  // The divisor stays as the BBS set it: the caller's speed is not ours to change.
  bus_.outportb(lcr_reg_, bits::kLcr8N1);
  {
    auto cli = bus_.DisableInterrupts();
    saved_mcr_ = bus_.inportb(mcr_reg_);
    bus_.outportb(mcr_reg_, (saved_mcr_ & bits::kMcrDtr) | bits::kMcrRts | bits::kMcrOut2);
  }
  bus_.outportb(ier_reg_, bits::kIerReceived | bits::kIerModemStatus);
  {
    auto cli = bus_.DisableInterrupts();
    bus_.outportb(pc::kPicMaskPort, bus_.inportb(pc::kPicMaskPort) & ~irq_bit_);
  }
  return kPortOpened;
}

void SerialDriver::ClosePort() {
  if (!port_open_) return;
  // The caller's last lines (the end of a text file) are still in the ring when the run
  // ends; giving the UART back first would lose them.
  DrainTransmit();
  port_open_ = false;
  bus_.outportb(mcr_reg_, saved_mcr_);
  bus_.outportb(ier_reg_, saved_ier_);
  {
    auto cli = bus_.DisableInterrupts();
    const std::uint8_t mask = bus_.inportb(pc::kPicMaskPort);
    bus_.outportb(pc::kPicMaskPort, (mask & ~irq_bit_) | (saved_mask_ & irq_bit_));
  }
  bus_.SetIntVec(vector_, saved_vector_);
}

bool SerialDriver::TransmitDrained() {
  auto cli = bus_.DisableInterrupts();
  return transmit_count_ == 0 && (bus_.inportb(lsr_reg_) & bits::kLsrTransmitterEmpty) != 0;
}

void SerialDriver::DrainTransmit() {
  std::uint64_t last_progress_ms = clock_.NowMs();
  std::uint64_t sent_before = 0;
  {
    std::lock_guard lock(progress_mutex_);
    sent_before = bytes_sent_;
  }
  while (CarrierDetect() && !TransmitDrained()) {
    std::uint64_t sent_now = 0;
    {
      std::lock_guard lock(progress_mutex_);
      sent_now = bytes_sent_;
    }
    if (sent_now != sent_before) {
      sent_before = sent_now;
      last_progress_ms = clock_.NowMs();
    } else if (clock_.NowMs() - last_progress_ms >= kTransmitWaitLimitMs) {
      line_gone_ = true;  // as in SendChar: a line that does not move is not coming back
      return;
    }
    if (RestartStalledTransmit() && WaitForTransmitProgress()) continue;
    clock_.Delay(1);
  }
}

bool SerialDriver::RestartStalledTransmit() {
  auto cli = bus_.DisableInterrupts();
  const bool clear_to_send = (bus_.inportb(msr_reg_) & bits::kMsrCts) != 0;
  if (transmit_count_ > 0 && clear_to_send && !(bus_.inportb(ier_reg_) & bits::kIerTransmitEmpty)) {
    SwitchTransmitInterrupt(TransmitInterrupt::On);
  }
  return clear_to_send;
}

bool SerialDriver::CarrierDetect() {
  if (!port_open_ || line_gone_) return false;
  return (bus_.inportb(msr_reg_) & bits::kMsrDcd) != 0;
}

void SerialDriver::SwitchTransmitInterrupt(TransmitInterrupt state) {
  const std::uint8_t ier = bus_.inportb(ier_reg_);
  bus_.outportb(ier_reg_, state == TransmitInterrupt::On ? (ier | bits::kIerTransmitEmpty)
                                                         : (ier & ~bits::kIerTransmitEmpty));
}

void SerialDriver::ComInterrupt() {
  std::uint8_t iir = bus_.inportb(iir_reg_);
  bool known = true;
  while (known && (iir & bits::kIirNonePending) == 0) {
    switch (iir) {
      case bits::kIirReceived: {
        const std::uint8_t byte = bus_.inportb(data_reg_);
        if (receive_count_ < kReceiveRingSize) {
          receive_ring_[receive_write_ - 1] = byte;
          receive_write_ = receive_write_ == kReceiveRingSize ? 1 : receive_write_ + 1;
          ++receive_count_;
        }
        break;
      }
      case bits::kIirTransmitEmpty:
        if (transmit_count_ == 0 || !(bus_.inportb(msr_reg_) & bits::kMsrCts)) {
          SwitchTransmitInterrupt(TransmitInterrupt::Off);
        } else if (bus_.inportb(lsr_reg_) & bits::kLsrHoldingEmpty) {
          bus_.outportb(data_reg_, transmit_ring_[transmit_read_ - 1]);
          transmit_read_ = transmit_read_ == kTransmitRingSize ? 1 : transmit_read_ + 1;
          --transmit_count_;
          {
            std::lock_guard lock(progress_mutex_);
            ++bytes_sent_;
          }
          progress_cv_.notify_one();
        }
        break;
      case bits::kIirModemStatus: {
        const std::uint8_t msr = bus_.inportb(msr_reg_);
        if (msr & bits::kMsrDeltaCts) {
          SwitchTransmitInterrupt((msr & bits::kMsrCts) ? TransmitInterrupt::On
                                                        : TransmitInterrupt::Off);
        }
        break;
      }
      case bits::kIirLineStatus:
        bus_.inportb(lsr_reg_);
        break;
      default:
        // A value we do not serve (a 16550's FIFO bits): serving nothing would not clear
        // it, so reading again would loop for ever.
        known = false;
        continue;
    }
    iir = bus_.inportb(iir_reg_);
  }
  bus_.outportb(pc::kPicCommandPort, pc::kPicNonSpecificEoi);
}

void SerialDriver::SendChar(std::uint8_t byte) {
  if (!port_open_ || line_gone_) return;
  const std::uint64_t start_ms = clock_.NowMs();
  while (!TransmitRoom()) {
    if (clock_.NowMs() - start_ms >= kTransmitWaitLimitMs) {
      // A modem that holds CTS off this long is not coming back; the scanner must finish.
      line_gone_ = true;
      return;
    }
    // A CTS change whose delta was read away outside the handler (CarrierDetect reads the
    // same register) would leave the queue stalled; look at CTS while waiting.
    const bool clear_to_send = RestartStalledTransmit();
    // With CTS on the handler is draining the ring: wait for it rather than let the clock
    // run, so that the limit counts only time in which the line does not move.
    if (clear_to_send && WaitForTransmitProgress()) continue;
    clock_.Delay(1);
  }
  if (!port_open_) return;
  auto cli = bus_.DisableInterrupts();
  transmit_ring_[transmit_write_ - 1] = byte;
  transmit_write_ = transmit_write_ == kTransmitRingSize ? 1 : transmit_write_ + 1;
  ++transmit_count_;
  if (bus_.inportb(msr_reg_) & bits::kMsrCts) SwitchTransmitInterrupt(TransmitInterrupt::On);
}

bool SerialDriver::WaitForTransmitProgress() {
  std::unique_lock lock(progress_mutex_);
  const std::uint64_t before = bytes_sent_;
  return progress_cv_.wait_for(lock, std::chrono::milliseconds(1),
                               [&] { return bytes_sent_ != before; });
}

void SerialDriver::SendString(const Str<255>& text) {
  for (char c : text.view()) SendChar(static_cast<std::uint8_t>(c));
}

std::uint8_t SerialDriver::ReceiveChar() {
  if (!port_open_) return 0;
  auto cli = bus_.DisableInterrupts();
  if (receive_count_ == 0) return 0;
  const std::uint8_t byte = receive_ring_[receive_read_ - 1];
  receive_read_ = receive_read_ == kReceiveRingSize ? 1 : receive_read_ + 1;
  --receive_count_;
  return byte;
}

bool SerialDriver::ReceiveEmpty() {
  if (!port_open_) return true;
  auto cli = bus_.DisableInterrupts();
  return receive_count_ == 0;
}

bool SerialDriver::TransmitRoom() {
  if (!port_open_) return true;
  auto cli = bus_.DisableInterrupts();
  return transmit_count_ < kTransmitRingSize;
}

void SerialDriver::ClearReceiveRing() {
  auto cli = bus_.DisableInterrupts();
  receive_count_ = 0;
  receive_write_ = 1;
  receive_read_ = 1;
}

void SerialDriver::ClearTransmitRing() {
  auto cli = bus_.DisableInterrupts();
  transmit_count_ = 0;
  transmit_write_ = 1;
  transmit_read_ = 1;
}

void SerialDriver::DropDtr() {
  if (!port_open_) return;
  auto cli = bus_.DisableInterrupts();
  bus_.outportb(mcr_reg_, bus_.inportb(mcr_reg_) & ~bits::kMcrDtr);
}

}  // namespace kelvane::scanner
