/*
 * Drives Uart8250 through its registers, as a serial driver would, against a line held in memory.
 * The fixture owns the incoming bytes, the sent text and the modem signals; ScriptedLine only
 * points at them, so a test can still change them after the line has moved into the UART. Pump
 * carries bytes both ways and samples the signals, so the tests call it between changing the line
 * and reading the registers.
 */
#include "platform/pc/uart8250.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

namespace kelvane::pc {
namespace {

// A line the test drives directly: no threads, no wake-ups.
struct ScriptedLine final : UartLine {
  // These five pointers are borrowed and have no initial value; Make must set them all before the
  // UART uses the line.
  std::deque<std::uint8_t>* incoming;
  std::string* sent;
  bool* cts;
  bool* dcd;
  DtrState* dtr;
  std::optional<std::uint8_t> Receive() override {
    if (incoming->empty()) return std::nullopt;
    auto b = incoming->front();
    incoming->pop_front();
    return b;
  }
  bool TransmitReady() override { return true; }
  void Transmit(std::uint8_t byte) override { sent->push_back(static_cast<char>(byte)); }
  bool CarrierDetect() override { return *dcd; }
  bool ClearToSend() override { return *cts; }
  void SetDtr(DtrState state) override { *dtr = state; }
};

class UartTest : public ::testing::Test {
 protected:
  // The UART's line points into this fixture, so the returned object must not outlive the test.
  std::unique_ptr<Uart8250> Make(UartKind kind = UartKind::Uart16450) {
    auto line = std::make_unique<ScriptedLine>();
    line->incoming = &incoming;
    line->sent = &sent;
    line->cts = &cts;
    line->dcd = &dcd;
    line->dtr = &dtr;
    return std::make_unique<Uart8250>(std::move(line), kind);
  }
  std::deque<std::uint8_t> incoming;
  std::string sent;
  bool cts = true;
  bool dcd = true;
  DtrState dtr = DtrState::On;
};

TEST_F(UartTest, InterruptIdentificationServesCausesByPriority) {
  auto uart = Make();
  // 0x0B turns on DTR, RTS and OUT2. Without OUT2 the interrupt line below would stay low.
  uart->Write(uart_reg::kModemControl, 0x0B);
  uart->Write(uart_reg::kInterruptEnable, 0x0F);  // THR is empty: transmit cause at once
  incoming.push_back('x');
  cts = false;
  uart->Pump();  // byte in, CTS delta
  uart->InjectLineError(0x02);
  EXPECT_TRUE(uart->InterruptLine());

  // All four causes are pending, and each hides the ones below it until its own read clears it:
  // line status, then data, then the identification register itself, then modem status.
  EXPECT_EQ(uart->Read(uart_reg::kInterruptId), 0x06) << "line status first";
  EXPECT_EQ(uart->Read(uart_reg::kLineStatus) & 0x03, 0x03) << "overrun and data ready";
  EXPECT_EQ(uart->Read(uart_reg::kInterruptId), 0x04) << "then received data";
  EXPECT_EQ(uart->Read(uart_reg::kData), 'x');
  EXPECT_EQ(uart->Read(uart_reg::kInterruptId), 0x02) << "then transmit empty";
  // 0x00 does not mean idle: it is the modem status cause. Idle is 0x01.
  EXPECT_EQ(uart->Read(uart_reg::kInterruptId), 0x00) << "reading it acknowledged THRE";
  // Read once and kept, because the read clears the delta bits that the next check needs.
  const std::uint8_t msr = uart->Read(uart_reg::kModemStatus);
  EXPECT_EQ(msr & 0x11, 0x01) << "delta-CTS set, CTS off";
  EXPECT_EQ(msr & 0x80, 0x80) << "DCD on";
  EXPECT_EQ(uart->Read(uart_reg::kInterruptId), 0x01) << "nothing pending";
  EXPECT_FALSE(uart->InterruptLine());
}

TEST_F(UartTest, Out2GatesTheInterruptLineAndTheHoldingRegisterEmptiesOnlyWhenSent) {
  auto uart = Make();
  uart->Write(uart_reg::kInterruptEnable, 0x02);
  EXPECT_FALSE(uart->InterruptLine()) << "OUT2 off";
  uart->Write(uart_reg::kModemControl, 0x0B);
  EXPECT_TRUE(uart->InterruptLine());

  uart->Write(uart_reg::kData, 'A');
  EXPECT_FALSE(uart->InterruptLine()) << "writing THR clears the cause";
  EXPECT_EQ(uart->Read(uart_reg::kLineStatus) & 0x20, 0) << "holding register full";
  uart->Pump();
  EXPECT_EQ(sent, "A");
  EXPECT_EQ(uart->Read(uart_reg::kLineStatus) & 0x20, 0x20);
  EXPECT_TRUE(uart->InterruptLine()) << "empty again: transmit interrupt";
}

TEST_F(UartTest, ModemStatusDeltasAndDtr) {
  auto uart = Make();
  EXPECT_EQ(uart->Read(uart_reg::kModemStatus), 0xB0) << "DCD, DSR, CTS, no deltas at start";
  dcd = false;
  uart->Pump();
  // 0x1A is CTS still on (0x10) plus delta DCD (0x08) and delta DSR (0x02); DSR follows the
  // carrier of the line.
  EXPECT_EQ(uart->Read(uart_reg::kModemStatus), 0x1A) << "DCD and DSR dropped, deltas set";
  EXPECT_EQ(uart->Read(uart_reg::kModemStatus), 0x10) << "deltas clear on read";

  // 0x0A differs from 0x0B only in bit 0, which is DTR.
  uart->Write(uart_reg::kModemControl, 0x0A);
  EXPECT_EQ(dtr, DtrState::Off);
  uart->Write(uart_reg::kModemControl, 0x0B);
  EXPECT_EQ(dtr, DtrState::On);
}

TEST_F(UartTest, FifoModeAddsIdentificationBits) {
  struct Row {
    const char* name;
    UartKind kind;
    bool disable_fifo;
    std::uint8_t idle, received, transmit;
  };
  // With the FIFOs on, the top two bits are set, so idle 0x01 reads as 0xC1. Received data reads
  // as 0xCC and not 0xC4, since it also carries bit 3, the 16550's timeout indication.
  const Row rows[] = {
      {"16450", UartKind::Uart16450, false, 0x01, 0x04, 0x02},
      {"16550 FIFOs left on", UartKind::Uart16550FifoOn, false, 0xC1, 0xCC, 0xC2},
      {"16550 FIFOs switched off", UartKind::Uart16550FifoOn, true, 0x01, 0x04, 0x02},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto uart = Make(row.kind);
    // The same address is the FIFO control register when written; 0 switches the FIFOs off.
    if (row.disable_fifo) uart->Write(uart_reg::kInterruptId, 0x00);
    EXPECT_EQ(uart->Read(uart_reg::kInterruptId), row.idle);
    uart->Write(uart_reg::kInterruptEnable, 0x03);
    incoming.push_back('z');
    uart->Pump();
    EXPECT_EQ(uart->Read(uart_reg::kInterruptId), row.received);
    // Taking the byte clears the received cause and uncovers the transmit cause, which 0x03
    // enabled as well.
    uart->Read(uart_reg::kData);
    EXPECT_EQ(uart->Read(uart_reg::kInterruptId), row.transmit);
  }
}

TEST_F(UartTest, DivisorLatchKeepsTheSpeedApart) {
  auto uart = Make();
  // Bit 7 of 0x83 opens the divisor latch: until it is cleared, the next two writes set the low
  // and high divisor bytes instead of sending data and enabling interrupts.
  uart->Write(uart_reg::kLineControl, 0x83);
  uart->Write(uart_reg::kData, 0x01);
  uart->Write(uart_reg::kInterruptEnable, 0x00);
  uart->Write(uart_reg::kLineControl, 0x03);
  EXPECT_EQ(uart->Read(uart_reg::kInterruptEnable), 0x00);
  uart->Pump();
  EXPECT_EQ(sent, "") << "a divisor write is not a byte to send";
  uart->Write(uart_reg::kLineControl, 0x83);
  EXPECT_EQ(uart->Read(uart_reg::kData), 0x01);
}

}  // namespace
}  // namespace kelvane::pc
