#include "platform/pc/speaker.h"

#include <gtest/gtest.h>

namespace kelvane::pc {
namespace {

class CountingBeeper final : public Beeper {
 public:
  void Beep() override { ++beeps; }
  int beeps = 0;
};

TEST(SpeakerTest, EachToneThatStartsRingsOnce) {
  CountingBeeper beeper;
  Speaker speaker(&beeper);
  speaker.Sound(450);
  speaker.Sound(500);  // still sounding: no second bell
  EXPECT_EQ(beeper.beeps, 1);
  EXPECT_EQ(speaker.ToneHz(), 500);
  speaker.NoSound();
  EXPECT_EQ(speaker.ToneHz(), std::nullopt);
  speaker.Sound(450);
  EXPECT_EQ(beeper.beeps, 2);
  speaker.Sound(0);  // frequency 0 is silence
  EXPECT_EQ(speaker.ToneHz(), std::nullopt);
  EXPECT_EQ(beeper.beeps, 2);
  speaker.Beep();
  EXPECT_EQ(beeper.beeps, 3);

  Speaker silent;  // no beeper attached: nothing to ring, nothing breaks
  silent.Sound(450);
  silent.Beep();
  EXPECT_EQ(silent.ToneHz(), 450);
}

}  // namespace
}  // namespace kelvane::pc
