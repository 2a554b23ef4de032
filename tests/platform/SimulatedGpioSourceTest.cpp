/*
 * Reads simulated input and output lines through the same function table the GPIO code uses, while
 * a callback supplies the input's level. The callback counts its calls in a Counter handed over as
 * context, so the test can tell which reads reach it. The chip table is one shared instance and is
 * reset at both ends of the test.
 */
#include <gtest/gtest.h>

#include "hal/linux/gpio/GpiodSeam.h"
#include "platform/SimulatedGpio.h"

using platform::SimulatedGpioChips;

namespace {

struct Counter {
  int reads = 0;
  int answer = 1;
};

int countingSource(void* context) {
  auto* counter = static_cast<Counter*>(context);
  counter->reads++;
  return counter->answer;
}

}  // namespace

// A device behind an input decides the level at each read; outputs keep what was driven.
TEST(SimulatedGpioSource, EveryReadAsksTheSource) {
  SimulatedGpioChips& chips = SimulatedGpioChips::instance();
  chips.reset();
  ASSERT_TRUE(chips.addChip("chip", "label", 2));
  const GpiodSeam& seam = SimulatedGpioChips::seam();
  gpiod_chip* chip = seam.chipOpenByName("chip");
  gpiod_line* input = seam.chipGetLine(chip, 0);
  gpiod_line* output = seam.chipGetLine(chip, 1);
  ASSERT_EQ(seam.lineRequestInput(input, "in"), 0);
  ASSERT_EQ(seam.lineRequestOutput(output, "out", 1), 0);
  Counter counter;
  ASSERT_TRUE(chips.setInputSource("chip", 0, countingSource, &counter));
  EXPECT_FALSE(chips.setInputSource("chip", 1, countingSource, &counter));
  EXPECT_FALSE(chips.setInputSource("chip", 5, countingSource, &counter));
  EXPECT_EQ(seam.lineGetValue(input), 1);
  counter.answer = 7;
  // Any answer other than zero is expected to read as level 1, here 7.
  EXPECT_EQ(seam.lineGetValue(input), 1);
  counter.answer = 0;
  EXPECT_EQ(seam.lineGetValue(input), 0);
  EXPECT_EQ(counter.reads, 3);
  // level() gives the level from the last read without asking the source: the count is still 3
  // afterwards.
  EXPECT_EQ(chips.level("chip", 0), 0);
  EXPECT_EQ(seam.lineGetValue(output), 1);
  EXPECT_EQ(counter.reads, 3);
  // Without the source the set level answers again.
  ASSERT_TRUE(chips.setInputSource("chip", 0, nullptr, nullptr));
  ASSERT_TRUE(chips.setInputLevel("chip", 0, 1));
  EXPECT_EQ(seam.lineGetValue(input), 1);
  EXPECT_EQ(counter.reads, 3);
  chips.reset();
}
