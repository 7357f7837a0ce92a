/*
 * Checks the key words for function keys and the order in which a Keyboard drains a KeyQueue, down
 * to what ReadKey returns once the queue is empty.
 */
#include "platform/pc/keyboard.h"

#include <gtest/gtest.h>

namespace kelvane::pc {
namespace {

TEST(KeyboardTest, FunctionKeyWords) {
  // F1 to F10 run on from 0x3B00 in steps of 0x100, so F9 is 0x4300; F11 and F12 start elsewhere.
  const std::pair<int, std::uint16_t> cases[] = {{1, 0x3B00},  {2, 0x3C00},  {9, 0x4300},
                                                 {10, 0x4400}, {11, 0x8500}, {12, 0x8600}};
  for (const auto& [n, word] : cases) EXPECT_EQ(FunctionKey(n), word) << "F" << n;
}

TEST(KeyboardTest, ReadsKeysInOrderThenRunsTheEndOfInputHandler) {
  KeyQueue keys{kKeyEnter, 0x1E61, kKeyLeft};
  int ends = 0;
  Keyboard keyboard(keys, [&ends] { ++ends; });
  EXPECT_TRUE(keyboard.KeyPressed());
  EXPECT_EQ(keyboard.ReadKey(), kKeyEnter);
  EXPECT_EQ(keyboard.ReadKey(), 0x1E61);
  EXPECT_EQ(keyboard.ReadKey(), kKeyLeft);
  EXPECT_FALSE(keyboard.KeyPressed());
  EXPECT_EQ(ends, 0);
  // A finished script: the handler runs, and a handler that returns gets Esc.
  EXPECT_EQ(keyboard.ReadKey(), kKeyEsc);
  EXPECT_EQ(ends, 1);
  // Pushed into the test's own queue after the Keyboard was built, so the Keyboard must read that
  // queue itself and not a copy.
  keys.Push(FunctionKey(10));
  EXPECT_EQ(keyboard.ReadKey(), 0x4400);

  Keyboard without_handler(keys);
  EXPECT_EQ(without_handler.ReadKey(), kKeyEsc);
}

}  // namespace
}  // namespace kelvane::pc
