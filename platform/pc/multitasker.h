#pragma once
// The installation checks by which a DOS program finds a multitasker: the registers each call
// gives back, so that tests can answer as DESQview or Windows would.

#include <cstdint>

namespace kelvane::pc {

/// Answers the two checks with the AL register as it comes back from each call.
class MultitaskerChecks {
 public:
  virtual ~MultitaskerChecks() = default;
  /// AL after int 21h with AX = 2B01h (set date) and the given CX (year) and DX (month in
  /// DH, day in DL).
  virtual std::uint8_t SetDateCall(std::uint16_t cx, std::uint16_t dx) = 0;
  /// AL after int 2Fh with AX = 1600h (Windows enhanced-mode check).
  virtual std::uint8_t Int2F1600() = 0;
};

/// Plain DOS with no multitasker. The set-date call answers 00h for a date DOS would accept
/// (1980..2099, a real month and day) and FFh otherwise; it never changes the host's clock.
/// The 2Fh check leaves AL 00h.
class PlainDos final : public MultitaskerChecks {
 public:
  std::uint8_t SetDateCall(std::uint16_t cx, std::uint16_t dx) override;
  std::uint8_t Int2F1600() override { return 0x00; }
};

}  // namespace kelvane::pc
