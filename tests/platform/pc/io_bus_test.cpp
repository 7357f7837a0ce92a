#include "platform/pc/io_bus.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace kelvane::pc {
namespace {

// Waits for cond with a generous bound; the interrupt thread is asynchronous.
using test::WaitFor;

// A line fed from the test thread, waking the machine as host lines would on data.
class FedLine final : public UartLine {
 public:
  void Feed(std::uint8_t byte) {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(byte);
      wake = wakeup_;
    }
    if (wake) wake();
  }
  std::optional<std::uint8_t> Receive() override {
    std::lock_guard lock(mutex_);
    if (incoming_.empty()) return std::nullopt;
    auto b = incoming_.front();
    incoming_.pop_front();
    return b;
  }
  bool TransmitReady() override { return true; }
  void Transmit(std::uint8_t) override {}
  bool CarrierDetect() override { return true; }
  bool ClearToSend() override { return true; }
  void SetDtr(DtrState) override {}
  void SetWakeup(std::function<void()> wakeup) override {
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wakeup);
  }

 private:
  std::mutex mutex_;
  std::deque<std::uint8_t> incoming_;
  std::function<void()> wakeup_;
};

constexpr std::uint16_t kCom2 = 0x2F8;

class IoBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<FedLine>();
    line = owned.get();
    bus.AttachLine(2, std::move(owned));
    // A handler that takes the byte and acknowledges, as a minimal driver would.
    bus.SetIntVec(0x0B, [this] {
      while ((bus.inportb(kCom2 + 2) & 1) == 0) received.push_back(bus.inportb(kCom2));
      ++handled;
      bus.outportb(0x20, 0x20);
    });
    bus.outportb(kCom2 + 4, 0x0B);  // OUT2
    bus.outportb(kCom2 + 1, 0x01);  // received data
  }
  IoBus bus;
  FedLine* line = nullptr;
  std::vector<std::uint8_t> received;  // written by the handler, read after WaitFor
  std::atomic<int> handled{0};
};

TEST_F(IoBusTest, PortsWithoutADeviceReadAllOnesAndAccessesAreCounted) {
  const auto before = bus.PortAccessCount();
  EXPECT_EQ(bus.inportb(0x3F8 + 1), 0xFF) << "COM1 has no line";
  bus.outportb(0x3F8 + 1, 0);
  EXPECT_EQ(bus.inportb(0x3F8 + 1), 0xFF);
  EXPECT_EQ(bus.inportb(kCom2 + 1), 0x01) << "COM2 has a UART";
  EXPECT_EQ(bus.PortAccessCount(), before + 4);
}

TEST_F(IoBusTest, InterruptIsDeliveredOnlyWhenUnmaskedAndEnabled) {
  bus.outportb(0x21, 0xB8);  // IRQ 3 masked
  line->Feed('a');
  ASSERT_TRUE(WaitFor([&] { return (bus.inportb(0x20) & 0x08) != 0; })) << "request latched";
  EXPECT_EQ(handled, 0) << "masked";

  {
    auto cli = bus.DisableInterrupts();
    bus.outportb(0x21, 0xB0);
    // The thread cannot run the handler while the flag is clear: the request stays.
    std::this_thread::yield();
    EXPECT_EQ(handled, 0);
  }
  ASSERT_TRUE(WaitFor([&] { return handled == 1; }));
  EXPECT_EQ(received, std::vector<std::uint8_t>{'a'});
  EXPECT_EQ(bus.InterruptsDelivered(3), 1u);

  line->Feed('b');
  ASSERT_TRUE(WaitFor([&] { return handled == 2; }));
  EXPECT_EQ(received, (std::vector<std::uint8_t>{'a', 'b'}));
  EXPECT_EQ(bus.EndOfInterruptCount(), 2u);
}

TEST_F(IoBusTest, NoFurtherInterruptUntilEndOfInterrupt) {
  std::atomic<int> entries{0};
  bus.SetIntVec(0x0B, [&] {
    while ((bus.inportb(kCom2 + 2) & 1) == 0) bus.inportb(kCom2);
    ++entries;  // no EOI: the 8259 keeps IRQ 3 in service
  });
  bus.outportb(0x21, 0xB0);
  line->Feed('a');
  ASSERT_TRUE(WaitFor([&] { return entries == 1; }));
  line->Feed('b');
  ASSERT_TRUE(WaitFor([&] { return (bus.inportb(0x20) & 0x08) != 0; })) << "request waits";
  EXPECT_EQ(entries, 1);
  bus.outportb(0x20, 0x0B);  // OCW3: read the in-service register
  EXPECT_EQ(bus.inportb(0x20), 0x08);
  bus.outportb(0x20, 0x20);
  ASSERT_TRUE(WaitFor([&] { return entries == 2; }));
}

// The threads of this process, as the kernel lists them.
std::size_t ThreadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// A run in local mode has no line: it must pay for no interrupt thread. A line attached after
// the program set its vector and masks must still get its interrupts delivered.
TEST(IoBusStartTest, TheInterruptThreadRunsOnlyOnceALineIsAttached) {
  const std::size_t before = ThreadCount();
  IoBus bus;
  EXPECT_EQ(ThreadCount(), before) << "no line, no thread";
  std::atomic<int> handled{0};
  bus.SetIntVec(0x0B, [&] {
    while ((bus.inportb(kCom2 + 2) & 1) == 0) bus.inportb(kCom2);
    ++handled;
    bus.outportb(0x20, 0x20);
  });
  bus.outportb(0x21, 0xB0);  // IRQ 3 unmasked before there is a UART
  EXPECT_EQ(ThreadCount(), before) << "8259 writes alone start nothing";

  auto owned = std::make_unique<FedLine>();
  FedLine* line = owned.get();
  bus.AttachLine(2, std::move(owned));
  EXPECT_EQ(ThreadCount(), before + 1);
  bus.outportb(kCom2 + 4, 0x0B);  // OUT2
  bus.outportb(kCom2 + 1, 0x01);  // received data
  line->Feed('a');
  ASSERT_TRUE(WaitFor([&] { return handled == 1; }));

  bus.AttachLine(2, std::make_unique<FedLine>());
  EXPECT_EQ(ThreadCount(), before + 1) << "one thread for every line";
}

}  // namespace
}  // namespace kelvane::pc
