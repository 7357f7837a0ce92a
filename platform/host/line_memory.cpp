#include "platform/host/line_memory.h"

#include <utility>

namespace kelvane::host {

void MemoryLineState::Notify() {
  std::function<void()> wakeup;
  {
    std::lock_guard lock(mutex_);
    wakeup = wakeup_;
  }
  if (wakeup) wakeup();
}

void MemoryLineState::Feed(std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    for (char c : bytes) incoming_.push_back(static_cast<std::uint8_t>(c));
  }
  Notify();
}

void MemoryLineState::SetCarrier(bool on) {
  {
    std::lock_guard lock(mutex_);
    carrier_ = on;
  }
  Notify();
}

void MemoryLineState::SetClearToSend(bool on) {
  {
    std::lock_guard lock(mutex_);
    clear_to_send_ = on;
  }
  Notify();
}

std::string MemoryLineState::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::size_t MemoryLineState::Unread() const {
  std::lock_guard lock(mutex_);
  return incoming_.size();
}

pc::DtrState MemoryLineState::Dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}

MemoryLine::~MemoryLine() {
  std::lock_guard lock(state_.mutex_);
  state_.wakeup_ = nullptr;
}

std::optional<std::uint8_t> MemoryLine::Receive() {
  std::lock_guard lock(state_.mutex_);
  if (state_.incoming_.empty()) return std::nullopt;
  const std::uint8_t byte = state_.incoming_.front();
  state_.incoming_.pop_front();
  return byte;
}

void MemoryLine::Transmit(std::uint8_t byte) {
  std::lock_guard lock(state_.mutex_);
  state_.sent_.push_back(static_cast<char>(byte));
}

bool MemoryLine::CarrierDetect() {
  std::lock_guard lock(state_.mutex_);
  return state_.carrier_;
}

bool MemoryLine::ClearToSend() {
  std::lock_guard lock(state_.mutex_);
  return state_.clear_to_send_;
}

void MemoryLine::SetDtr(pc::DtrState state) {
  std::lock_guard lock(state_.mutex_);
  state_.dtr_ = state;
}

void MemoryLine::SetWakeup(std::function<void()> wakeup) {
  std::lock_guard lock(state_.mutex_);
  state_.wakeup_ = std::move(wakeup);
}

}  // namespace kelvane::host
