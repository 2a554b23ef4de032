#include "sim/sensors/Tmp1075Model.h"

#include <gtest/gtest.h>

#include "hal/devices/tmp1075.h"

namespace {

using TmpFault = sim::Tmp1075Model::TmpFault;

float readTemperature(sim::Tmp1075Model& model) {
  const uint8_t pointer = TMP1075::TEMPERATURE_REGISTER;
  EXPECT_EQ(model.write(&pointer, 1), 1);
  uint8_t reply[2] = {};
  EXPECT_EQ(model.read(reply, 2), 2);
  return TMP1075::temperatureC(reply[0], reply[1]);
}

void oneShot(sim::Tmp1075Model& model) {
  const uint8_t start[] = {0x01, 0x81, 0x00};
  EXPECT_EQ(model.write(start, 3), 3);
}

// In shutdown mode the register changes only with a one-shot; before the first shutdown the
// sensor converts continuously.
TEST(Tmp1075Model, TemperatureChangesOnlyByAConversion) {
  sim::Tmp1075Model model(25.0f);
  model.setTemperatureC(30.0f);
  EXPECT_EQ(readTemperature(model), 30.0f);
  oneShot(model);
  model.setTemperatureC(-12.5f);
  EXPECT_EQ(readTemperature(model), 30.0f);
  EXPECT_EQ(readTemperature(model), 30.0f);
  oneShot(model);
  EXPECT_EQ(readTemperature(model), -12.5f);
  // The pointer stays between transactions; the configuration reads back without the OS bit.
  const uint8_t pointer = TMP1075::CONFIGURATION_REGISTER;
  ASSERT_EQ(model.write(&pointer, 1), 1);
  uint8_t reply[2] = {};
  ASSERT_EQ(model.read(reply, 2), 2);
  EXPECT_EQ(reply[0], 0x01);
  ASSERT_EQ(model.read(reply, 2), 2);
  EXPECT_EQ(reply[0], 0x01);
}

TEST(Tmp1075Model, FaultsOfTheBus) {
  sim::Tmp1075Model model(25.0f);
  uint8_t reply[2] = {};
  const uint8_t pointer = 0;
  model.setTmpFault(TmpFault::SILENT);
  EXPECT_EQ(model.write(&pointer, 1), -1);
  EXPECT_EQ(model.read(reply, 2), -1);
  model.setTmpFault(TmpFault::SHORT);
  EXPECT_EQ(model.read(reply, 2), 1);
  model.setTmpFault(TmpFault::GARBAGE);
  uint8_t first[2] = {};
  uint8_t second[2] = {};
  ASSERT_EQ(model.read(first, 2), 2);
  ASSERT_EQ(model.read(second, 2), 2);
  EXPECT_FALSE(first[0] == second[0] && first[1] == second[1]);
  model.setTmpFault(TmpFault::NONE);
  // The fault source counts only while no fault is set here.
  model.setFaultSource([] { return TmpFault::SILENT; });
  EXPECT_EQ(model.read(reply, 2), -1);
}

}  // namespace
