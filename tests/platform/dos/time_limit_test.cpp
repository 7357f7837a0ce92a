/*
 * Checks how a textual setting becomes a time limit, and how a shorter inner limit is derived from
 * an outer one.
 */
#include "platform/dos/time_limit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace kelvane::dos {
namespace {

TEST(TimeLimitTest, OnlyPlainDigitsNameALimit) {
  using std::chrono::seconds;
  struct Case {
    std::optional<std::string_view> text;
    seconds expected;
  };
  // Whatever is not accepted falls back to 600 seconds, and so does zero. Leading zeros are
  // harmless, and nine digits are the longest number taken here.
  const Case cases[] = {
      {std::nullopt, seconds(600)},
      {"", seconds(600)},
      {"5", seconds(5)},
      {"0005", seconds(5)},
      {" 5", seconds(600)},
      {"+5", seconds(600)},
      {"5 ", seconds(600)},
      {"-5", seconds(600)},
      {"0", seconds(600)},
      {"5s", seconds(600)},
      {"999999999", seconds(999999999)},
      {"1000000000", seconds(600)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeLimitFromSetting(c.text), c.expected)
        << "setting '" << (c.text ? std::string(*c.text) : "(unset)") << "'";
  }
}

TEST(TimeLimitTest, TheInnerLimitEndsFirstAndLeavesTimeToCleanUp) {
  using std::chrono::milliseconds;
  // The gap is a quarter for short limits, 1000 - 750 = 250, but 10 seconds for the long one,
  // where a quarter would be 150.
  EXPECT_EQ(InnerTimeLimit(milliseconds(1000)), milliseconds(750));
  EXPECT_EQ(InnerTimeLimit(milliseconds(20'000)), milliseconds(15'000));
  EXPECT_EQ(InnerTimeLimit(milliseconds(600'000)), milliseconds(590'000));
}

}  // namespace
}  // namespace kelvane::dos
