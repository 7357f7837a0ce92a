#include "platform/pc/io_bus.h"

#include <chrono>
#include <utility>

namespace kelvane::pc {

namespace {

// Host lines (ttys, sockets) cannot wake the thread; they are looked at this often.
constexpr auto kLinePollInterval = std::chrono::milliseconds(2);

// The index of the COM port whose UART answers at port, or -1.
int ComIndexForPort(std::uint16_t port) {
  for (int i = 0; i < 4; ++i) {
    if (port >= kComBase[i] && port < kComBase[i] + 8) return i;
  }
  return -1;
}

}  // namespace

IoBus::IoBus() = default;

IoBus::~IoBus() {
  thread_.request_stop();
  Wake();
  if (thread_.joinable()) thread_.join();
}

// Without a UART no IRQ line can ever rise, so the thread has nothing to deliver before the
// first line arrives; a run in local mode never starts it.
void IoBus::StartInterruptThread() {
  std::lock_guard lock(thread_mutex_);
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void IoBus::AttachLine(int com_number, std::unique_ptr<UartLine> line, UartKind kind) {
  if (com_number < 1 || com_number > 4 || !line) return;
  line->SetWakeup([this] { Wake(); });
  auto uart = std::make_unique<Uart8250>(std::move(line), kind);
  std::unique_ptr<Uart8250> old;
  {
    std::lock_guard lock(bus_mutex_);
    old = std::exchange(uarts_[com_number - 1], std::move(uart));
    UpdateIrqLinesLocked();
  }
  StartInterruptThread();
  Wake();
}

std::uint8_t IoBus::inportb(std::uint16_t port) {
  ++port_accesses_;
  std::lock_guard lock(bus_mutex_);
  if (port == kPicCommandPort || port == kPicMaskPort) return pic_.Read(port);
  const int com = ComIndexForPort(port);
  if (com < 0 || !uarts_[com]) return 0xFF;
  const std::uint8_t value = uarts_[com]->Read(port - kComBase[com]);
  UpdateIrqLinesLocked();
  return value;
}

void IoBus::outportb(std::uint16_t port, std::uint8_t value) {
  ++port_accesses_;
  {
    std::lock_guard lock(bus_mutex_);
    if (port == kPicCommandPort || port == kPicMaskPort) {
      pic_.Write(port, value);
    } else {
      const int com = ComIndexForPort(port);
      if (com < 0 || !uarts_[com]) return;
      uarts_[com]->Write(port - kComBase[com], value);
      UpdateIrqLinesLocked();
    }
  }
  Wake();
}

InterruptHandler IoBus::GetIntVec(std::uint8_t number) const {
  std::lock_guard lock(bus_mutex_);
  return vectors_[number];
}

void IoBus::SetIntVec(std::uint8_t number, InterruptHandler handler) {
  std::lock_guard lock(bus_mutex_);
  vectors_[number] = std::move(handler);
}

std::uint64_t IoBus::InterruptsDelivered(int irq) const {
  std::lock_guard lock(bus_mutex_);
  return (irq >= 0 && irq < 8) ? delivered_[irq] : 0;
}

std::uint64_t IoBus::EndOfInterruptCount() const {
  std::lock_guard lock(bus_mutex_);
  return pic_.EndOfInterruptCount();
}

void IoBus::InjectLineError(int com_number, std::uint8_t lsr_error_bits) {
  {
    std::lock_guard lock(bus_mutex_);
    if (com_number < 1 || com_number > 4 || !uarts_[com_number - 1]) return;
    uarts_[com_number - 1]->InjectLineError(lsr_error_bits);
    UpdateIrqLinesLocked();
  }
  Wake();
}

void IoBus::Wake() {
  {
    std::lock_guard lock(wake_mutex_);
    woken_ = true;
  }
  wake_cv_.notify_one();
}

// COM1 and COM3 (and COM2 and COM4) share one IRQ input: either UART raises it.
void IoBus::UpdateIrqLinesLocked() {
  std::array<bool, 8> level{};
  for (int i = 0; i < 4; ++i) {
    if (uarts_[i] && uarts_[i]->InterruptLine()) level[kComIrq[i]] = true;
  }
  for (int irq : {3, 4}) pic_.SetLine(irq, level[irq]);
}

void IoBus::PumpLocked() {
  for (auto& uart : uarts_) {
    if (uart) uart->Pump();
  }
  UpdateIrqLinesLocked();
}

void IoBus::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    bool pending = false;
    bool any_line = false;
    {
      std::lock_guard lock(bus_mutex_);
      PumpLocked();
      pending = pic_.Deliverable().has_value();
      for (const auto& uart : uarts_) any_line = any_line || uart != nullptr;
    }
    if (!pending) {
      std::unique_lock lock(wake_mutex_);
      auto woken = [&] { return woken_ || stop.stop_requested(); };
      if (any_line) {
        wake_cv_.wait_for(lock, kLinePollInterval, woken);
      } else {
        wake_cv_.wait(lock, woken);  // nothing to poll: sleep until a register or line changes
      }
      woken_ = false;
      continue;
    }
    // Taking the flag waits while the program has interrupts disabled; the handler then
    // runs with them disabled, as on the CPU.
    InterruptsOff cli(cpu_flag_);
    InterruptHandler handler;
    {
      std::lock_guard lock(bus_mutex_);
      const auto irq = pic_.Deliverable();
      if (!irq) continue;
      pic_.Acknowledge(*irq);
      ++delivered_[*irq];
      handler = vectors_[kPicFirstVector + *irq];
      if (!handler) pic_.Write(kPicCommandPort, 0x20);
    }
    if (handler) handler();
  }
}

}  // namespace kelvane::pc
