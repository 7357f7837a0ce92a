/*
 * Joins a test and a UART through one shared record guarded by its mutex. MemoryLineState changes
 * what the UART will find (bytes, carrier, CTS, readiness) and then runs the wake-up that the line
 * registered. MemoryLine takes bytes from the front of incoming and appends what it sends to sent;
 * its own calls wake nobody.
 */
#include "platform/host/line_memory.h"

#include <utility>

namespace kelvane::host {

MemoryLineState::MemoryLineState() : shared_(std::make_shared<Shared>()) {}

// Copies the wake-up under the lock but calls it after the release: the mutex is not recursive, so
// a wake-up that went on to Receive or CarrierDetect would otherwise lock it twice on one thread.
// For the same reason callers leave their own lock scope first.
void MemoryLineState::Notify() {
  std::function<void()> wakeup;
  {
    std::lock_guard lock(shared_->mutex);
    wakeup = shared_->wakeup;
  }
  if (wakeup) wakeup();
}

void MemoryLineState::Feed(std::string_view bytes) {
  {
    std::lock_guard lock(shared_->mutex);
    for (char c : bytes) shared_->incoming.push_back(static_cast<std::uint8_t>(c));
  }
  Notify();
}

void MemoryLineState::SetCarrier(bool on) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->carrier = on;
  }
  Notify();
}

void MemoryLineState::SetClearToSend(bool on) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->clear_to_send = on;
  }
  Notify();
}

void MemoryLineState::SetTakesBytes(bool on) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->takes_bytes = on;
  }
  Notify();
}

std::string MemoryLineState::Sent() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->sent;
}

std::size_t MemoryLineState::Unread() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->incoming.size();
}

pc::DtrState MemoryLineState::Dtr() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->dtr;
}

MemoryLine::~MemoryLine() {
  std::lock_guard lock(shared_->mutex);
  shared_->wakeup = nullptr;
}

std::optional<std::uint8_t> MemoryLine::Receive() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->incoming.empty()) return std::nullopt;
  const std::uint8_t byte = shared_->incoming.front();
  shared_->incoming.pop_front();
  return byte;
}

bool MemoryLine::TransmitReady() {
  std::lock_guard lock(shared_->mutex);
  return shared_->takes_bytes;
}

// Records the byte even while takes_bytes is off; that flag shows only in TransmitReady.
void MemoryLine::Transmit(std::uint8_t byte) {
  std::lock_guard lock(shared_->mutex);
  shared_->sent.push_back(static_cast<char>(byte));
}

bool MemoryLine::CarrierDetect() {
  std::lock_guard lock(shared_->mutex);
  return shared_->carrier;
}

bool MemoryLine::ClearToSend() {
  std::lock_guard lock(shared_->mutex);
  return shared_->clear_to_send;
}

void MemoryLine::SetDtr(pc::DtrState state) {
  std::lock_guard lock(shared_->mutex);
  shared_->dtr = state;
}

void MemoryLine::SetWakeup(std::function<void()> wakeup) {
  std::lock_guard lock(shared_->mutex);
  shared_->wakeup = std::move(wakeup);
}

}  // namespace kelvane::host
