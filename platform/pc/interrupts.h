#pragma once
// The CPU side of hardware interrupts: what a vector holds and the interrupt flag.

#include <functional>
#include <mutex>

namespace kelvane::pc {

/// What an interrupt vector points at. An empty handler stands for the BIOS's default,
/// which only acknowledges the 8259.
using InterruptHandler = std::function<void()>;

/// The CPU's interrupt flag cleared (CLI) for the life of the object, set again (STI) at
/// its end. The interrupt thread runs a handler only while no such object exists, and a
/// handler runs with the flag cleared, so this is the one lock between the program and its
/// handlers. Not re-entrant: never create one inside a handler or while holding another.
class InterruptsOff {
 public:
  explicit InterruptsOff(std::mutex& cpu_flag) : lock_(cpu_flag) {}

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace kelvane::pc
