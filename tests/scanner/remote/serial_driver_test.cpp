/*
 * Drives a SerialDriver against a simulated PC: the bus emulates the UART, interrupt controller
 * and vectors, and an in-memory line stands for the far end. Received bytes travel from line to
 * UART to the driver's receive ring by interrupt, and sent bytes take the reverse path through a
 * second ring. The interrupt work runs beside the test thread, so tests poll with WaitFor before
 * they look at a result. One fixture uses a clock that really sleeps, for waits another thread
 * must end; the other uses a fake clock, for waits that must run to their limit. Registers are
 * read straight from the bus to check what the driver programmed and what it gave back.
 */
#include "scanner/remote/serial_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/host/line_memory.h"
#include "tests/support/fake_clock.h"
#include "tests/support/wait_for.h"

namespace kelvane::scanner {
namespace {

using test::WaitFor;

// A clock whose delays really pass, for waits that the interrupt thread must end.
class SleepingClock final : public dos::Clock {
 public:
  void Delay(std::uint32_t delay_ms) override {
    // Counted before the sleep, so a test on another thread sees a wait as soon as it has begun.
    ++delays_;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  }
  dos::DosDate Today() const override { return {}; }
  std::uint64_t NowMs() const override {
    // The steady clock is used because it never jumps back, which would stretch or cut short a
    // timeout measured with it.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  int Delays() const { return delays_; }

 private:
  // Atomic because the driver may wait on a helper thread while the test thread reads the count.
  std::atomic<int> delays_{0};
};

// Base address of the UART registers. The tests use offset 1 for interrupt enable (IER), 2 for
// interrupt identification, 3 for line control, 4 for modem control (MCR), 5 for line status and 6
// for modem status.
constexpr std::uint16_t kCom1 = 0x3F8;
// Bit 4 of the interrupt controller's mask register at port 0x21. A set bit blocks the IRQ, so
// enabled means 0.
constexpr std::uint8_t kIrq4Bit = 0x10;

// Makes a recognisable run of printable characters, from '!' to 'z' and round again every 90. The
// second argument continues an earlier run: Bytes(120, 100) starts at index 100, which is '!' +
// 10, or '+'.
std::string Bytes(std::size_t count, std::size_t first = 0) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) s.push_back(static_cast<char>('!' + (first + i) % 90));
  return s;
}

// The handler that was installed before the driver: it acknowledges, as the BIOS's would.
struct PreviousVector {
  // Being a named type matters: the tests ask the vector for its PreviousVector target to tell
  // whether this handler is the one installed.
  pc::IoBus* bus;
  void operator()() const { bus->outportb(0x20, 0x20); }
};

class SerialDriverTest : public ::testing::Test {
 protected:
  // The driver member is already built when this body runs, so the UART only has to be in place by
  // the time a test calls OpenPort.
  explicit SerialDriverTest(pc::UartKind kind = pc::UartKind::Uart16450) {
    bus.AttachLine(1, std::make_unique<host::MemoryLine>(line), kind);
  }

  // The UART has taken every fed byte and the handler has emptied its receive buffer.
  bool AllReceived() {
    // Checked in the direction the bytes travel. The other way round, a byte could move from line
    // to UART between the two reads and be missed.
    return WaitFor([&] { return line.Unread() == 0 && (bus.inportb(kCom1 + 5) & 0x01) == 0; });
  }

  // Stops at the first moment the ring is empty, so call AllReceived first or the result may be
  // only part of what was fed.
  std::string Drain() {
    std::string got;
    while (!driver.ReceiveEmpty()) got.push_back(static_cast<char>(driver.ReceiveChar()));
    return got;
  }

  host::MemoryLineState line;  // outlives the bus, which owns the line
  pc::IoBus bus;
  SleepingClock clock;
  // Declared last, so it is destroyed first, while the bus and clock it was given still exist.
  SerialDriver driver{bus, clock};
};

// The rows share one driver and their order matters: the refused ports leave it closed, the first
// row for port 1 opens it, and the last two meet an open driver. Port 2 is a valid number with no
// UART attached, so it is refused only after the hardware was probed.
TEST_F(SerialDriverTest, OpenPortResults) {
  struct Row {
    std::uint16_t port;
    std::uint16_t result;
    bool touches_hardware;
  };
  const Row rows[] = {{0, kNoSuchPort, false},       {5, kNoSuchPort, false},
                      {65535, kNoSuchPort, false},   {2, kNoUart, true},
                      {1, kPortOpened, true},        {1, kDriverAlreadyOpen, false},
                      {3, kDriverAlreadyOpen, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE("port " + std::to_string(row.port));
    const auto accesses = bus.PortAccessCount();
    EXPECT_EQ(driver.OpenPort(row.port), row.result);
    EXPECT_EQ(bus.PortAccessCount() != accesses, row.touches_hardware);
  }
  EXPECT_TRUE(driver.PortOpen());
  EXPECT_EQ(bus.inportb(kCom1 + 3), 0x03) << "8N1";
  // 0x0B is 0x01 for DTR, 0x02 for RTS and 0x08 for OUT2, which on a PC lets the UART's interrupt
  // reach the controller.
  EXPECT_EQ(bus.inportb(kCom1 + 4), 0x0B) << "DTR as it was, RTS, OUT2";
  // 0x01 plus 0x08. The transmit bit, 0x02, stays off while nothing is queued.
  EXPECT_EQ(bus.inportb(kCom1 + 1), 0x09) << "received data and modem status";
  EXPECT_EQ(bus.inportb(0x21) & kIrq4Bit, 0) << "IRQ 4 unmasked";
}

TEST_F(SerialDriverTest, NoUartLeavesEverythingButItsIerAlone) {
  const auto mask = bus.inportb(0x21);
  // Vector 0x0B belongs to IRQ 3 (0x08 + 3), the one COM4 uses.
  bus.SetIntVec(0x0B, PreviousVector{&bus});
  EXPECT_EQ(driver.OpenPort(4), kNoUart);
  EXPECT_FALSE(driver.PortOpen());
  EXPECT_EQ(bus.inportb(0x21), mask);
  EXPECT_NE(bus.GetIntVec(0x0B).target<PreviousVector>(), nullptr);
}

TEST_F(SerialDriverTest, ReceiveRingKeeps128BytesInOrderAndDropsTheRest) {
  ASSERT_EQ(driver.OpenPort(1), kPortOpened);
  // 130 bytes for 128 places: the 129th and the X must both be lost. The handler still has to read
  // them from the UART, or AllReceived would never come true.
  line.Feed(Bytes(129) + "X");
  ASSERT_TRUE(AllReceived());
  EXPECT_EQ(Drain(), Bytes(128));
  EXPECT_EQ(driver.ReceiveChar(), 0) << "empty ring reads 0";

  line.Feed("after");
  ASSERT_TRUE(AllReceived());
  EXPECT_EQ(Drain(), "after") << "room again once read";
}

TEST_F(SerialDriverTest, ReceiveRingWrapsAfterSlot128) {
  ASSERT_EQ(driver.OpenPort(1), kPortOpened);
  // Filling and emptying 100 slots moves both ends of the ring forward, so the next 120 bytes have
  // to cross its end.
  line.Feed(Bytes(100));
  ASSERT_TRUE(AllReceived());
  ASSERT_EQ(Drain(), Bytes(100));
  // Continuing the sequence makes stale data visible: slot 1 held '!' and must now hold index 128,
  // which is 'G'.
  line.Feed(Bytes(120, 100));  // slots 101..128, then 1..92
  ASSERT_TRUE(AllReceived());
  EXPECT_EQ(Drain(), Bytes(120, 100));
}

TEST_F(SerialDriverTest, TransmitRingWrapsAfterSlot16AndSendsInOrder) {
  ASSERT_EQ(driver.OpenPort(1), kPortOpened);
  // 255 bytes is the longest Str<255> and goes round the 16 slots almost sixteen times, so
  // SendString must wait for room while the handler empties the ring.
  const std::string text = Bytes(255);
  driver.SendString(Str<255>(text));
  ASSERT_TRUE(WaitFor([&] { return line.Sent().size() == text.size(); }));
  EXPECT_EQ(line.Sent(), text);
  ASSERT_TRUE(WaitFor([&] { return (bus.inportb(kCom1 + 1) & 0x02) == 0; }))
      << "transmit interrupt off once the ring is empty";
  // The transmit interrupt is off by now. An empty string must add nothing, and a single byte must
  // get sending started again, giving 255 + 1.
  driver.SendString(Str<255>(""));
  driver.SendChar('!');
  ASSERT_TRUE(WaitFor([&] { return line.Sent().size() == text.size() + 1; }));
}

TEST_F(SerialDriverTest, CtsOffHoldsTheQueueAndItsReturnDrainsOneByteAtATime) {
  ASSERT_EQ(driver.OpenPort(1), kPortOpened);
  line.SetClearToSend(false);
  // Bit 0x10 of the modem status is CTS. Waiting for it to clear makes sure the UART has seen the
  // change before anything is queued.
  ASSERT_TRUE(WaitFor([&] { return (bus.inportb(kCom1 + 6) & 0x10) == 0; }));
  for (char c : Bytes(16)) driver.SendChar(static_cast<std::uint8_t>(c));
  EXPECT_FALSE(driver.TransmitRoom());

  std::atomic<bool> returned{false};
  std::thread sender([&] {
    driver.SendChar('#');
    returned = true;
  });
  // Several delays show that the sender is looping in its wait and has not merely been slow to
  // start.
  ASSERT_TRUE(WaitFor([&] { return clock.Delays() >= 3; })) << "SendChar is waiting for room";
  EXPECT_FALSE(returned);
  EXPECT_EQ(line.Sent(), "");

  // Taken before CTS returns, so that the interrupts which drain the ring are all counted.
  const auto interrupts = bus.InterruptsDelivered(4);
  line.SetClearToSend(true);
  sender.join();
  ASSERT_TRUE(WaitFor([&] { return line.Sent().size() == 17; }));
  EXPECT_EQ(line.Sent(), Bytes(16) + "#");
  // A lower bound, because the CTS change can raise an interrupt of its own on top of the 17 for
  // the bytes.
  EXPECT_GE(bus.InterruptsDelivered(4) - interrupts, 17u) << "one byte per interrupt";
  EXPECT_TRUE(driver.CarrierDetect()) << "a short CTS stop is not a lost line";
}

TEST_F(SerialDriverTest, CtsReturningRestartsAQueueNobodyWaitsOn) {
  ASSERT_EQ(driver.OpenPort(1), kPortOpened);
  line.SetClearToSend(false);
  ASSERT_TRUE(WaitFor([&] { return (bus.inportb(kCom1 + 6) & 0x10) == 0; }));
  // Six bytes fit in the ring, so SendString returns and no thread is left in a wait that could
  // restart the sending.
  driver.SendString(Str<255>("queued"));
  EXPECT_EQ(line.Sent(), "");
  line.SetClearToSend(true);  // only the modem-status interrupt can start the ring now
  ASSERT_TRUE(WaitFor([&] { return line.Sent() == "queued"; })) << line.Sent();
}

TEST_F(SerialDriverTest, ACtsChangeReadAwayOutsideTheHandlerDoesNotStallAWaitingSend) {
  ASSERT_EQ(driver.OpenPort(1), kPortOpened);
  line.SetClearToSend(false);
  ASSERT_TRUE(WaitFor([&] { return (bus.inportb(kCom1 + 6) & 0x10) == 0; }));
  for (char c : Bytes(16)) driver.SendChar(static_cast<std::uint8_t>(c));
  std::thread sender([&] { driver.SendChar('#'); });
  // The sender must already be waiting for room when CTS comes back, or the case would not be
  // reached.
  ASSERT_TRUE(WaitFor([&] { return clock.Delays() >= 1; }));
  {
    // CTS comes back while the program reads the modem status (as CarrierDetect does), so
    // the handler never sees delta-CTS.
    auto cli = bus.DisableInterrupts();
    line.SetClearToSend(true);
    // 0x10 is CTS and 0x01 its change bit. Reading the register clears the change bit, so no
    // modem-status interrupt is left to restart the queue and the waiting SendChar has to get it
    // moving.
    EXPECT_EQ(bus.inportb(kCom1 + 6) & 0x11, 0x11) << "the program, not the handler, got the delta";
  }
  sender.join();
  ASSERT_TRUE(WaitFor([&] { return line.Sent().size() == 17; }));
  EXPECT_TRUE(driver.CarrierDetect()) << "not given up";
}

TEST_F(SerialDriverTest, CarrierDetectFollowsDcd) {
  EXPECT_FALSE(driver.CarrierDetect()) << "closed";
  ASSERT_EQ(driver.OpenPort(1), kPortOpened);
  EXPECT_TRUE(driver.CarrierDetect());
  line.SetCarrier(false);
  // Polled because a change on the line may take a moment to show in the modem status.
  EXPECT_TRUE(WaitFor([&] { return !driver.CarrierDetect(); }));
  line.SetCarrier(true);
  EXPECT_TRUE(WaitFor([&] { return driver.CarrierDetect(); }));
}

TEST_F(SerialDriverTest, DropDtrClearsOnlyDtr) {
  driver.DropDtr();
  EXPECT_EQ(line.Dtr(), pc::DtrState::On) << "closed: nothing";
  ASSERT_EQ(driver.OpenPort(1), kPortOpened);
  driver.DropDtr();
  EXPECT_EQ(line.Dtr(), pc::DtrState::Off);
  // 0x0B without 0x01: RTS and OUT2 stay, so the open port keeps its interrupts.
  EXPECT_EQ(bus.inportb(kCom1 + 4), 0x0A);
}

TEST(SerialDriverCloseTest, ClosePortRestoresWhatItSavedAndOnlyItsOwnMaskBit) {
  struct Row {
    const char* name;
    std::uint8_t mask_before;
  };
  // Bit 0x10 is the only difference between the two masks: set in 0xB8, clear in 0xA8.
  const Row rows[] = {{"IRQ 4 masked before", 0xB8}, {"IRQ 4 enabled before", 0xA8}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host::MemoryLineState line;
    pc::IoBus bus;
    bus.AttachLine(1, std::make_unique<host::MemoryLine>(line));
    SleepingClock clock;
    SerialDriver driver(bus, clock);
    // The state to be given back has to be set before OpenPort, which saves it. DTR alone differs
    // from the 0x0B of an open port, so a missing restore would show.
    bus.outportb(0x21, row.mask_before);
    bus.outportb(kCom1 + 4, 0x01);  // DTR only
    bus.outportb(kCom1 + 1, 0x00);
    // Vector 0x0C is IRQ 4 (0x08 + 4), the one COM1 uses.
    bus.SetIntVec(0x0C, PreviousVector{&bus});

    ASSERT_EQ(driver.OpenPort(1), kPortOpened);
    bus.outportb(0x21, bus.inportb(0x21) | 0x01);  // someone masks IRQ 0 meanwhile
    driver.SendChar('a');
    driver.ClosePort();

    EXPECT_FALSE(driver.PortOpen());
    // Only bit 4 goes back to its saved value, while the IRQ 0 bit set meanwhile stays: 0xB8 ends
    // as 0xB9 and 0xA8 as 0xA9. Writing back the whole saved byte would undo the other program's
    // change.
    EXPECT_EQ(bus.inportb(0x21),
              (row.mask_before & kIrq4Bit) | ((row.mask_before | 0x01) & ~kIrq4Bit));
    EXPECT_EQ(bus.inportb(kCom1 + 4), 0x01);
    EXPECT_EQ(bus.inportb(kCom1 + 1), 0x00);
    EXPECT_NE(bus.GetIntVec(0x0C).target<PreviousVector>(), nullptr) << "previous vector back";

    // Closed again: local mode, and the hardware is left alone.
    const auto accesses = bus.PortAccessCount();
    driver.SendChar('b');
    EXPECT_EQ(driver.ReceiveChar(), 0);
    EXPECT_TRUE(driver.ReceiveEmpty());
    // A closed port reports room, so code that waits for room before sending does not hang in
    // local mode.
    EXPECT_TRUE(driver.TransmitRoom());
    EXPECT_FALSE(driver.CarrierDetect());
    driver.DropDtr();
    driver.ClosePort();
    EXPECT_EQ(bus.PortAccessCount(), accesses);
  }
}

TEST_F(SerialDriverTest, ExitHookClosesAtEveryEndButAbandon) {
  {
    ASSERT_EQ(driver.OpenPort(1), kPortOpened);
    PortExitHook hook(driver);
  }
  EXPECT_FALSE(driver.PortOpen()) << "normal end";
  try {
    ASSERT_EQ(driver.OpenPort(1), kPortOpened);
    PortExitHook hook(driver);
    // Caught below, because the hook's destructor is only sure to run when the exception has a
    // handler.
    throw std::runtime_error("halt");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(driver.PortOpen()) << "unwinding end";
  {
    ASSERT_EQ(driver.OpenPort(1), kPortOpened);
    PortExitHook hook(driver);
    // Disarms the hook, so leaving the block no longer closes the port.
    hook.Abandon();
  }
  EXPECT_TRUE(driver.PortOpen()) << "the reboot leaves the port as it is";
}

TEST_F(SerialDriverTest, ClosePortFirstSendsEverythingQueuedToASlowReader) {
  ASSERT_EQ(driver.OpenPort(1), kPortOpened);
  // Ten characters and three line ends make 16 bytes, which SendString can queue without waiting.
  const std::string ending = "-OF-NOVIRI\r\n\r\n\r\n";  // as much as ring and UART hold
  // CTS stays on here, so the UART accepts a byte from the driver but cannot pass it on.
  line.SetTakesBytes(false);  // the far side stops reading: holding register and ring fill
  driver.SendString(Str<255>(ending));
  ASSERT_TRUE(WaitFor([&] { return (bus.inportb(kCom1 + 5) & 0x20) == 0; }))
      << "a byte waits in the holding register";

  std::atomic<bool> closed{false};
  std::thread closer([&] {
    driver.ClosePort();
    closed = true;
  });
  // The wait ends when ClosePort returns or has delayed three times, and the last test tells which
  // it was. A ClosePort that did not wait gives false at once.
  const bool waited = WaitFor([&] { return closed || clock.Delays() >= 3; }) && !closed;
  // Both values are taken before the line is released, as they change once the drain goes on.
  const bool open_while_waiting = driver.PortOpen();
  const std::string sent_while_waiting = line.Sent();
  line.SetTakesBytes(true);
  closer.join();
  EXPECT_TRUE(waited) << "ClosePort waits for the line";
  EXPECT_TRUE(open_while_waiting);
  EXPECT_EQ(sent_while_waiting, "");
  EXPECT_EQ(line.Sent(), ending) << "every queued byte went out before the port was given back";
  EXPECT_FALSE(driver.PortOpen());
  EXPECT_EQ(bus.inportb(kCom1 + 1), 0x00) << "IER given back after the drain";
}

TEST_F(SerialDriverTest, ClosePortDoesNotWaitForALineWithoutCarrier) {
  ASSERT_EQ(driver.OpenPort(1), kPortOpened);
  line.SetTakesBytes(false);
  driver.SendString(Str<255>("queued, hung up"));
  line.SetCarrier(false);
  ASSERT_TRUE(WaitFor([&] { return !driver.CarrierDetect(); }));
  // The count is compared across ClosePort alone, so any earlier delay does not matter.
  const int delays = clock.Delays();
  driver.ClosePort();
  EXPECT_FALSE(driver.PortOpen());
  EXPECT_EQ(clock.Delays(), delays) << "no wait without carrier";
}

class SerialDriverFakeClockTest : public ::testing::Test {
 protected:
  SerialDriverFakeClockTest() { bus.AttachLine(1, std::make_unique<host::MemoryLine>(line)); }
  host::MemoryLineState line;
  pc::IoBus bus;
  // Lets a ten-second limit pass without real waiting. The tests compare NowMs with the limit
  // directly, so they rely on it starting at 0.
  test::FakeClock clock;
  SerialDriver driver{bus, clock};
};

TEST_F(SerialDriverFakeClockTest, TenSecondsWithoutRoomGivesTheLineUp) {
  ASSERT_EQ(driver.OpenPort(1), kPortOpened);
  line.SetClearToSend(false);
  ASSERT_TRUE(WaitFor([&] { return (bus.inportb(kCom1 + 6) & 0x10) == 0; }));
  for (char c : Bytes(16)) driver.SendChar(static_cast<std::uint8_t>(c));
  EXPECT_EQ(clock.TotalDelayMs(), 0u) << "room for 16 without waiting";

  driver.SendChar('#');
  EXPECT_GE(clock.NowMs(), kTransmitWaitLimitMs);
  // The margin allows for the last polling step but not for a second full wait.
  EXPECT_LT(clock.NowMs(), kTransmitWaitLimitMs + 100);
  // DCD never changed: the driver itself reports the carrier as lost once it has given up.
  EXPECT_FALSE(driver.CarrierDetect()) << "taken as a lost carrier";

  clock.ClearDelays();
  driver.SendString(Str<255>("ATM0H1"));
  EXPECT_TRUE(clock.Delays().empty()) << "no further waits";
  // The 16 bytes already in the ring still go out when CTS returns; '#' and the later string never
  // entered it.
  line.SetClearToSend(true);
  ASSERT_TRUE(WaitFor([&] { return line.Sent().size() == 16; }));
  EXPECT_EQ(line.Sent(), Bytes(16)) << "the dropped byte and later ones are never sent";
  EXPECT_TRUE(driver.PortOpen());
}

TEST_F(SerialDriverFakeClockTest, ClosePortGivesTheDrainUpAfterTenSecondsWithoutProgress) {
  ASSERT_EQ(driver.OpenPort(1), kPortOpened);
  line.SetClearToSend(false);
  ASSERT_TRUE(WaitFor([&] { return (bus.inportb(kCom1 + 6) & 0x10) == 0; }));
  driver.SendString(Str<255>("held by CTS"));
  driver.ClosePort();
  EXPECT_GE(clock.NowMs(), kTransmitWaitLimitMs);
  EXPECT_LT(clock.NowMs(), kTransmitWaitLimitMs + 100);
  EXPECT_FALSE(driver.PortOpen()) << "the port is given back all the same";
  EXPECT_EQ(bus.inportb(kCom1 + 1), 0x00);
  // 0x03 is DTR and RTS, the value from before OpenPort added OUT2.
  EXPECT_EQ(bus.inportb(kCom1 + 4), 0x03) << "the MCR the BBS left";
}

TEST_F(SerialDriverFakeClockTest, ClosePortAfterTheLineWasGivenUpDoesNotWaitAgain) {
  ASSERT_EQ(driver.OpenPort(1), kPortOpened);
  line.SetClearToSend(false);
  ASSERT_TRUE(WaitFor([&] { return (bus.inportb(kCom1 + 6) & 0x10) == 0; }));
  // Sixteen bytes fill the ring and the seventeenth waits out the limit.
  for (char c : Bytes(17)) driver.SendChar(static_cast<std::uint8_t>(c));
  ASSERT_FALSE(driver.CarrierDetect()) << "SendChar gave the line up";
  const std::uint64_t given_up_at = clock.NowMs();
  driver.ClosePort();
  EXPECT_EQ(clock.NowMs(), given_up_at);
  EXPECT_FALSE(driver.PortOpen());
}

// Runs the same setup on a UART with its FIFO on, whose identification register carries extra high
// bits.
class SerialDriver16550Test : public SerialDriverTest {
 protected:
  SerialDriver16550Test() : SerialDriverTest(pc::UartKind::Uart16550FifoOn) {}
};

TEST_F(SerialDriver16550Test, FifoIdentificationBitsEndTheHandlerInsteadOfLooping) {
  ASSERT_EQ(driver.OpenPort(1), kPortOpened);
  // Taken before the byte is fed, so that any later acknowledgement belongs to its interrupt.
  const auto eois = bus.EndOfInterruptCount();
  line.Feed("f");
  ASSERT_TRUE(WaitFor([&] { return bus.EndOfInterruptCount() > eois; }))
      << "the handler returned and acknowledged";
  {
    // The CPU flag is free again: the handler is not stuck on the identification value.
    auto cli = bus.DisableInterrupts();
  }
  EXPECT_TRUE(driver.ReceiveEmpty()) << "a cause it does not know is not served";
  // 0xC0 marks an enabled FIFO and 0x0C a receive timeout, raised when fewer bytes than the
  // trigger level have been waiting.
  EXPECT_EQ(bus.inportb(kCom1 + 2), 0xCC) << "the byte still waits in the UART";
  driver.ClosePort();
}

}  // namespace
}  // namespace kelvane::scanner
