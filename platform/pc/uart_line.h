#pragma once
// The far side of a UART: the modem line that carries bytes and the modem signals. The UART
// model polls it; backends (tty, sockets, an in-memory line for tests) live elsewhere.

#include <cstdint>
#include <functional>
#include <optional>

namespace kelvane::pc {

/// State of the DTR (data terminal ready) signal that the UART drives towards the modem.
enum class DtrState { Off, On };

/// A line attached to a UART. Every call is made with the machine's bus lock held, from
/// the interrupt thread or from the program's thread, never from two at once; no call may
/// block. A line that fails reports carrier loss instead of throwing.
class UartLine {
 public:
  virtual ~UartLine() = default;

  /// The next byte that arrived from the far side, or nullopt when none is waiting.
  virtual std::optional<std::uint8_t> Receive() = 0;

  /// True when the line can take one byte now without blocking.
  virtual bool TransmitReady() = 0;

  /// Sends one byte; called only after TransmitReady said true. After carrier loss the byte
  /// is discarded, as a modem without a connection would.
  virtual void Transmit(std::uint8_t byte) = 0;

  /// Passes on, as far as the host takes them now, the bytes this line accepted from
  /// Transmit but could not hand on yet (a byte refused for the moment, a tty's output
  /// queue). True when nothing is left on the way (always after carrier loss).
  virtual bool TransmitDrained() { return true; }

  /// DCD: true while the far side is connected.
  virtual bool CarrierDetect() = 0;

  /// CTS: true while the far side accepts data.
  virtual bool ClearToSend() = 0;

  /// Follows a change of the DTR output.
  virtual void SetDtr(DtrState state) = 0;

  /// Registers a callback the line calls (from any thread, without locks of its own held)
  /// when it has news (a byte arrived, a modem signal changed), so that the machine need
  /// not wait for its next poll. Lines that can only be polled ignore it.
  virtual void SetWakeup(std::function<void()> wakeup) { (void)wakeup; }
};

}  // namespace kelvane::pc
