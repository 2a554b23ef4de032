/*
 * Checks the conversions of three sensors against worked register values: choosing a scale from
 * control bits, turning counts into physical units and back, and taking raw replies apart. Every
 * test calls the functions directly with literal bytes, so no handler, bus or task is involved.
 * Several inverse conversions are driven past the register width to show that they saturate, and
 * each parser also gets a reply one byte too short, which it must refuse.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serialize/ByteWriter.h"
#include "hal/devices/L3gd20hDefinitions.h"
#include "hal/devices/Lis3mdlDefinitions.h"
#include "hal/devices/Rm3100Definitions.h"

namespace {

struct SensitivityCase {
  uint8_t ctrl;
  float expected;
};

TEST(L3gd20hConversions, FullScaleBitsOfControl4SelectTheSensitivity) {
  // Bits 4 and 5 choose the scale: 0x8F and 0x1F set bits around them and still give the scales of
  // 00 and 01. Patterns 10 and 11 share 0.07.
  const SensitivityCase cases[] = {
      {0x00, 0.00875f}, {0x40, 0.00875f}, {0x50, 0.0175f}, {0x60, 0.07f}, {0x70, 0.07f},
      {0x8F, 0.00875f}, {0x1F, 0.0175f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(L3GD20H::sensitivityDps(c.ctrl), c.expected) << int(c.ctrl);
  }
}

TEST(L3gd20hConversions, TemperatureCountsDownFrom25WithEightBitNegation) {
  // The byte is a signed count subtracted from 25: 0xFB is -5, so 25 + 5 = 30. Negating 0x80 in
  // eight bits gives -128 again, hence 25 - 128 = -103 rather than 153.
  const std::pair<uint8_t, float> cases[] = {
      {0x00, 25.0f}, {0x05, 20.0f}, {0xFB, 30.0f}, {0x80, -103.0f}, {0x7F, -102.0f}, {0x81, 152.0f},
  };
  for (auto [raw, celsius] : cases) {
    EXPECT_FLOAT_EQ(L3GD20H::temperatureC(raw), celsius) << int(raw);
    // -103 degrees has no count of its own: the chip's negation folds it onto -128.
    if (raw != 0x80) {
      EXPECT_EQ(L3GD20H::outTempFromC(celsius), raw) << celsius;
    }
  }
}

TEST(L3gd20hConversions, RatesAreSignedAndScaledAndTheInverseSaturates) {
  EXPECT_NEAR(L3GD20H::rateDps(0x7FFF, 0.00875f), 286.71f, 0.01f);
  EXPECT_NEAR(L3GD20H::rateDps(-32768, 0.07f), -2293.76f, 0.01f);
  EXPECT_FLOAT_EQ(L3GD20H::rateDps(-1, 0.0175f), -0.0175f);
  // 100 / 0.00875 is 11428.57, so the result must be rounded, not cut off; the next two calls must
  // stop at the int16_t limits instead of wrapping.
  EXPECT_EQ(L3GD20H::countsFromRateDps(100.0f, 0.00875f), 11429);
  EXPECT_EQ(L3GD20H::countsFromRateDps(1e6f, 0.00875f), 32767);
  EXPECT_EQ(L3GD20H::countsFromRateDps(-1e6f, 0.00875f), -32768);
}

TEST(L3gd20hConversions, ReadAllReplyIsParsedHighByteFirstAndShortRepliesFail) {
  // Byte 0 is skipped, bytes 1 to 5 are the control registers, 7 is the temperature, 8 the status,
  // and 9 to 14 hold the rates 0x7FFF, 0x8000 and 0x0001.
  const std::vector<uint8_t> reply = {0x00, 0x0F, 0x00, 0x00, 0x40, 0x00, 0x99, 0x05, 0x0F,
                                      0x7F, 0xFF, 0x80, 0x00, 0x00, 0x01};
  L3GD20H::Readout readout;
  ASSERT_TRUE(L3GD20H::parseReadAll(reply.data(), reply.size(), readout));
  EXPECT_EQ(readout.ctrl, L3GD20H::DEFAULT_CTRL);
  EXPECT_EQ(readout.outTemp, 0x05);
  EXPECT_EQ(readout.status, 0x0F);
  EXPECT_EQ(readout.rates, (std::array<int16_t, 3>{32767, -32768, 1}));
  EXPECT_FALSE(L3GD20H::parseReadAll(reply.data(), reply.size() - 1, readout));
  L3GD20H::CtrlRegisters ctrl{};
  EXPECT_FALSE(L3GD20H::parseCtrl(reply.data(), 5, ctrl));
  EXPECT_FALSE(L3GD20H::parseCtrl(nullptr, 6, ctrl));
}

TEST(Lis3mdlConversions, FullScaleSelectsGaussPerCount) {
  const SensitivityCase cases[] = {
      {0x00, 1.0f / 6842}, {0x20, 1.0f / 3421}, {0x40, 1.0f / 2281}, {0x60, 1.0f / 1711},
      {0x9F, 1.0f / 6842},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(MGMLIS3MDL::sensitivityGauss(c.ctrl), c.expected) << int(c.ctrl);
  }
  // One gauss is 100 microtesla: -32768 / 6842 is -4.7892 gauss, or -478.92 microtesla. Going
  // back, -1000 microtesla would need -68420 counts and is held at -32768.
  EXPECT_NEAR(MGMLIS3MDL::fieldMicroTesla(-32768, MGMLIS3MDL::sensitivityGauss(0x00)), -478.92f,
              0.01f);
  EXPECT_NEAR(MGMLIS3MDL::fieldMicroTesla(3421, MGMLIS3MDL::sensitivityGauss(0x20)), 100.0f,
              1e-4f);
  EXPECT_EQ(MGMLIS3MDL::countsFromMicroTesla(100.0f, 1.0f / 3421), 3421);
  EXPECT_EQ(MGMLIS3MDL::countsFromMicroTesla(-1000.0f, 1.0f / 6842), -32768);
}

TEST(Lis3mdlConversions, TemperatureIsEightCountsPerDegreeAround25) {
  EXPECT_FLOAT_EQ(MGMLIS3MDL::temperatureC(0), 25.0f);
  EXPECT_FLOAT_EQ(MGMLIS3MDL::temperatureC(-8), 24.0f);
  EXPECT_FLOAT_EQ(MGMLIS3MDL::temperatureC(4), 25.5f);
  EXPECT_EQ(MGMLIS3MDL::temperatureCounts(30.0f), 40);
}

TEST(Lis3mdlConversions, OperatingModeGoesToControl1And4Only) {
  MGMLIS3MDL::CtrlRegisters ctrl = MGMLIS3MDL::DEFAULT_CTRL;
  // The mode sits in bits 5 and 6 of the first register and bits 2 and 3 of the fourth. Mode 0 has
  // to clear what the defaults set there (0xDC becomes 0x9C); mode 3 then adds 0x60 and 0x0C.
  MGMLIS3MDL::applyOperatingMode(ctrl, 0);
  EXPECT_EQ(ctrl, (MGMLIS3MDL::CtrlRegisters{0x9C, 0x00, 0x00, 0x00, 0x00}));
  MGMLIS3MDL::applyOperatingMode(ctrl, 3);
  EXPECT_EQ(ctrl, (MGMLIS3MDL::CtrlRegisters{0xFC, 0x00, 0x00, 0x0C, 0x00}));
}

TEST(Lis3mdlConversions, RepliesAreParsedLeastSignificantByteFirst) {
  // The low byte of each axis comes first: 0x5D, 0x0D is 0x0D5D, or 3421.
  const std::vector<uint8_t> reply = {0xFF, 0xDC, 0x00, 0x00, 0x08, 0x00, 0x11, 0x22, 0x0F,
                                      0x00, 0x80, 0x5D, 0x0D, 0xFF, 0xFF};
  MGMLIS3MDL::Readout readout;
  ASSERT_TRUE(MGMLIS3MDL::parseReadAll(reply.data(), reply.size(), readout));
  EXPECT_EQ(readout.addressPhase, 0xFF);
  EXPECT_EQ(readout.ctrl, MGMLIS3MDL::DEFAULT_CTRL);
  EXPECT_EQ(readout.field, (std::array<int16_t, 3>{-32768, 3421, -1}));
  EXPECT_FALSE(MGMLIS3MDL::parseReadAll(reply.data(), 14, readout));
  int16_t counts = 0;
  const uint8_t temperature[] = {0xFF, 0xF8, 0xFF};
  ASSERT_TRUE(MGMLIS3MDL::parseTemperature(temperature, 3, counts));
  EXPECT_EQ(counts, -8);
  EXPECT_FALSE(MGMLIS3MDL::parseTemperature(temperature, 2, counts));
}

TEST(Rm3100Conversions, TwentyFourBitCountsAreSignedAndScaled) {
  const struct {
    std::vector<uint8_t> bytes;
    int32_t counts;
  } cases[] = {
      {{0x80, 0x00, 0x00}, -8388608}, {{0x7F, 0xFF, 0xFF}, 8388607}, {{0xFF, 0xFF, 0xFF}, -1},
      {{0x00, 0x00, 0x01}, 1},        {{0x00, 0x4C, 0x00}, 19456},
  };
  // Each pattern goes both ways, so sign extension and byte order are checked in reader and writer
  // alike; 0x004C00 is 76 * 256 = 19456.
  for (const auto& c : cases) {
    ByteReader reader(c.bytes.data(), c.bytes.size());
    int32_t counts = 0;
    ASSERT_EQ(reader.readSignedBig24(counts), RESULT_OK);
    EXPECT_EQ(counts, c.counts);
    uint8_t back[3] = {};
    ByteWriter writer(back, sizeof(back));
    ASSERT_EQ(writer.writeSignedBig24(c.counts), RESULT_OK);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 3), c.bytes);
  }
  ByteReader shortReader(cases[0].bytes.data(), 2);
  // The 7 is a marker: a failed read must leave the output as it was and consume neither of the
  // two bytes.
  int32_t counts = 7;
  EXPECT_EQ(shortReader.readSignedBig24(counts), SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  EXPECT_EQ(counts, 7);
  EXPECT_EQ(shortReader.remaining(), 2u);

  EXPECT_NEAR(RM3100::fieldMicroTesla(-8388608), -110376.4f, 0.1f);
  EXPECT_NEAR(RM3100::fieldMicroTesla(1), 0.0131579f, 1e-7f);
  // 76 counts make one microtesla, so 50 gives 3800; a result too large for 24 signed bits stops
  // at 8388607.
  EXPECT_EQ(RM3100::countsFromMicroTesla(50.0f), 3800);
  EXPECT_EQ(RM3100::countsFromMicroTesla(1e9f), 8388607);
}

TEST(Rm3100Conversions, CycleCountCommandTakesOneValueForAllAxesOrThree) {
  const uint8_t one[] = {0x01, 0xC2};
  RM3100::CycleCountCommand single(true);
  const uint8_t* cursor = one;
  size_t size = sizeof(one);
  ASSERT_EQ(single.deserialize(&cursor, &size, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(single.counts(), (RM3100::CycleCounts{450, 450, 450}));

  const uint8_t three[] = {0x00, 0x64, 0x00, 0xC8, 0x01, 0x2C};
  RM3100::CycleCountCommand each(false);
  cursor = three;
  size = sizeof(three);
  ASSERT_EQ(each.deserialize(&cursor, &size, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(each.counts(), (RM3100::CycleCounts{100, 200, 300}));

  RM3100::CycleCountCommand shortOne(false);
  cursor = three;
  // Four bytes hold just two of the three values.
  size = 4;
  EXPECT_NE(shortOne.deserialize(&cursor, &size, ByteOrder::BIG), RESULT_OK);
}

TEST(Rm3100Conversions, RepliesAreParsedMostSignificantByteFirst) {
  const uint8_t counts[] = {0x00, 0x00, 0xC8, 0x01, 0xC2, 0x00, 0x01};
  RM3100::CycleCounts parsed{};
  ASSERT_TRUE(RM3100::parseCycleCounts(counts, sizeof(counts), parsed));
  EXPECT_EQ(parsed, (RM3100::CycleCounts{200, 450, 1}));
  EXPECT_FALSE(RM3100::parseCycleCounts(counts, 6, parsed));
  // Three bytes per axis follow the skipped first one; 0xFFFFFE is -2.
  const uint8_t field[] = {0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFE};
  std::array<int32_t, 3> axes{};
  ASSERT_TRUE(RM3100::parseField(field, sizeof(field), axes));
  EXPECT_EQ(axes, (std::array<int32_t, 3>{-8388608, 1, -2}));
  EXPECT_FALSE(RM3100::parseField(field, 9, axes));
}

}  // namespace
