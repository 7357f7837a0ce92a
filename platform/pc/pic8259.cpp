#include "platform/pc/pic8259.h"

namespace kelvane::pc {

std::uint8_t Pic8259::Read(std::uint16_t port) const {
  if (port == kPicMaskPort) return mask_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::Write(std::uint16_t port, std::uint8_t value) {
  if (port == kPicMaskPort) {
    mask_ = value;
    return;
  }
  if (value & 0x10) return;  // ICW1: the BIOS set the controller up long ago
  if ((value & 0x18) == 0x08) {
    // OCW3: bit 1 set selects the register that reads of port 20h return.
    if (value & 0x02) read_isr_ = (value & 0x01) != 0;
    return;
  }
  // OCW2: end of interrupt.
  if ((value & 0xE0) == 0x20) {
    ++eoi_count_;
    for (int irq = 0; irq < 8; ++irq) {
      if (isr_ & (1u << irq)) {
        isr_ = static_cast<std::uint8_t>(isr_ & ~(1u << irq));
        break;
      }
    }
  } else if ((value & 0xE0) == 0x60) {
    ++eoi_count_;
    isr_ = static_cast<std::uint8_t>(isr_ & ~(1u << (value & 0x07)));
  }
}

void Pic8259::SetLine(int irq, bool level) {
  if (level && !level_[irq]) irr_ = static_cast<std::uint8_t>(irr_ | (1u << irq));
  level_[irq] = level;
}

std::optional<int> Pic8259::Deliverable() const {
  for (int irq = 0; irq < 8; ++irq) {
    const unsigned bit = 1u << irq;
    if (isr_ & bit) return std::nullopt;  // same or higher priority in service
    if ((irr_ & bit) && !(mask_ & bit)) return irq;
  }
  return std::nullopt;
}

void Pic8259::Acknowledge(int irq) {
  irr_ = static_cast<std::uint8_t>(irr_ & ~(1u << irq));
  isr_ = static_cast<std::uint8_t>(isr_ | (1u << irq));
}

}  // namespace kelvane::pc
