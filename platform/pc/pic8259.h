#pragma once
// Register model of the master 8259 interrupt controller at ports 20h/21h, edge-triggered
// as the PC wires it.

#include <array>
#include <cstdint>
#include <optional>

namespace kelvane::pc {

inline constexpr std::uint16_t kPicCommandPort = 0x20;
inline constexpr std::uint16_t kPicMaskPort = 0x21;
/// The end-of-interrupt command a handler writes to kPicCommandPort.
inline constexpr std::uint8_t kPicNonSpecificEoi = 0x20;
inline constexpr std::uint8_t kPicFirstVector = 0x08;  ///< IRQ 0 is interrupt 08h on a PC

/// The 8259: mask register, request and in-service registers, end-of-interrupt commands.
/// Not thread-safe: the owning bus serialises every call.
class Pic8259 {
 public:
  /// Starts with the mask a DOS machine typically has before a serial program runs: IRQ 0,
  /// 1, 2 and 6 enabled, IRQ 3, 4, 5 and 7 masked.
  Pic8259() = default;

  /// Reads port 20h (the request or in-service register, as the last OCW3 chose) or 21h
  /// (the mask register).
  std::uint8_t Read(std::uint16_t port) const;

  /// Writes port 20h (non-specific EOI 20h, specific EOI 60h+n, OCW3 0Ah/0Bh; the
  /// initialisation words are ignored) or 21h (the mask register).
  void Write(std::uint16_t port, std::uint8_t value);

  /// Follows the level of an IRQ input; a rising edge latches a request.
  void SetLine(int irq, bool level);

  /// The IRQ the CPU would be interrupted for now: requested, not masked, and no request of
  /// the same or higher priority in service. nullopt when none.
  std::optional<int> Deliverable() const;

  /// The CPU takes the interrupt: the request becomes in service until an EOI.
  void Acknowledge(int irq);

  /// Number of end-of-interrupt commands received so far.
  std::uint64_t EndOfInterruptCount() const { return eoi_count_; }

 private:
  std::uint8_t mask_ = 0xB8;
  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  bool read_isr_ = false;
  std::array<bool, 8> level_{};
  std::uint64_t eoi_count_ = 0;
};

}  // namespace kelvane::pc
