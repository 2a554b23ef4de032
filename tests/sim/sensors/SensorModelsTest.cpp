/*
 * Checks the register behaviour of the gyro, LIS3MDL and RM3100 models through the SPI driver.
 * SetUp attaches the models to the bench and opens one cookie per chip select line; exchange()
 * then sends a command and returns the bytes received in the same transfer. The first reply byte
 * falls under the address byte, so register contents start at the second. Tests set physical
 * values or counts on a model directly and read them back as register bytes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sim/sensors/L3gd20hModel.h"
#include "sim/sensors/Lis3mdlModel.h"
#include "sim/sensors/Rm3100Model.h"
#include "tests/support/SpiSensorBench.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The three models on one bus, each behind its own chip select, talked to by the real SpiComIF.
class SensorModelsTest : public ::testing::Test {
 protected:
  // The lines must stay consecutive from 1, in the order SetUp pushes the cookies, because
  // exchange() uses line - 1 as the index.
  static constexpr unsigned GYRO_LINE = 1, LIS3_LINE = 2, RM3100_LINE = 3;

  void SetUp() override {
    bench.attach(gyro, "gyro", GYRO_LINE);
    bench.attach(lis3, "lis3", LIS3_LINE);
    bench.attach(rm3100, "rm3100", RM3100_LINE);
    for (unsigned line : {GYRO_LINE, LIS3_LINE, RM3100_LINE}) {
      cookies.push_back(testsupport::SpiSensorBench::cookie(line, 16));
      ASSERT_EQ(bench.spi.initializeInterface(cookies.back().get()), RESULT_OK);
    }
    // Drops what was recorded during setup, so a test sees only its own transfers.
    bench.forgetTraffic();
  }

  Bytes exchange(unsigned line, const Bytes& tx) {
    SpiCookie* cookie = cookies[line - 1].get();
    EXPECT_EQ(bench.spi.sendMessage(cookie, tx.data(), tx.size()), RESULT_OK);
    uint8_t* reply = nullptr;
    size_t size = 0;
    EXPECT_EQ(bench.spi.readReceivedMessage(cookie, &reply, &size), RESULT_OK);
    return Bytes(reply, reply + size);
  }

  testsupport::SpiSensorBench bench;
  sim::L3gd20hModel gyro;
  sim::Lis3mdlModel lis3;
  sim::Rm3100Model rm3100;
  std::vector<std::unique_ptr<SpiCookie>> cookies;
};

TEST_F(SensorModelsTest, GyroWritesControlRegistersAndPutsRatesInTheSelectedByteOrder) {
  // 0xE0 is the read bit 0x80, the increment bit 0x40 and register 0x20. Without the read bit,
  // 0x60 below writes from the same register on.
  EXPECT_EQ(exchange(GYRO_LINE, {0xE0, 0, 0, 0, 0, 0}), (Bytes{0x00, 0x07, 0, 0, 0, 0}));
  EXPECT_EQ(exchange(GYRO_LINE, {0x60, 0x0F, 0x00, 0x00, 0x40, 0x00}), Bytes(6, 0x00));
  gyro.setRateCounts({0x1234, -2, 0x7FFF});
  gyro.setTemperatureC(20.0f);
  EXPECT_EQ(exchange(GYRO_LINE, {0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), (Bytes{0x00, 0x0F, 0x00, 0x00, 0x40, 0x00, 0x00, 0x05, 0x0F, 0x12, 0x34, 0xFF,
                        0xFE, 0x7F, 0xFF}));
  // Without the big-endian bit the low byte comes first; a single read does not increment.
  exchange(GYRO_LINE, {0x23, 0x00});
  // 0xE8 reads from 0x28 with increment and gives 0x34, 0x12. 0xA8 lacks the 0x40 bit and gives
  // the byte at 0x28 twice.
  EXPECT_EQ(exchange(GYRO_LINE, {0xE8, 0, 0}), (Bytes{0x00, 0x34, 0x12}));
  EXPECT_EQ(exchange(GYRO_LINE, {0xA8, 0, 0}), (Bytes{0x00, 0x34, 0x34}));
  // Rates in degrees per second follow the full scale configured now.
  exchange(GYRO_LINE, {0x23, 0x60});
  gyro.setRatesDps(-70.0f, 0.0f, 0.07f);
  // One count is 0.07 degrees per second here: -70 gives -1000, or 0xFC18, and 0.07 gives 1.
  // Setting 0x60 also turns the big-endian order back on.
  EXPECT_EQ(exchange(GYRO_LINE, {0xE8, 0, 0, 0, 0, 0, 0}),
            (Bytes{0x00, 0xFC, 0x18, 0x00, 0x00, 0x00, 0x01}));
  auto transfers = bench.transfers();
  for (const auto& transfer : transfers) {
    EXPECT_EQ(transfer.device, "gyro");
    EXPECT_EQ(transfer.settings.mode, spi::MODE_3);
    EXPECT_EQ(transfer.settings.speedHz, 976000u);
  }
  EXPECT_TRUE(bench.framedByChipSelects(transfers, GYRO_LINE));
}

TEST_F(SensorModelsTest, Lis3IdentifiesItselfAndAnswersTheAddressByteWith0xFF) {
  EXPECT_EQ(exchange(LIS3_LINE, {0x8F, 0x00}), (Bytes{0xFF, 0x3D}));
  // The identity is read-only.
  exchange(LIS3_LINE, {0x0F, 0x00});
  EXPECT_EQ(exchange(LIS3_LINE, {0x8F, 0x00}), (Bytes{0xFF, 0x3D}));
  EXPECT_EQ(exchange(LIS3_LINE, {0x60, 0xDC, 0x00, 0x00, 0x08, 0x00}),
            (Bytes{0xFF, 0, 0, 0, 0, 0}));
  EXPECT_EQ(lis3.ctrl(), MGMLIS3MDL::DEFAULT_CTRL);
  lis3.setFieldCounts({-32768, 3421, -1});
  lis3.setTemperatureCounts(-8);
  // Values come low byte first in this setting: 3421 is 0x0D5D and reads as 0x5D, 0x0D.
  EXPECT_EQ(exchange(LIS3_LINE, {0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
            (Bytes{0xFF, 0xDC, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x80, 0x5D, 0x0D,
                   0xFF, 0xFF}));
  EXPECT_EQ(exchange(LIS3_LINE, {0xEE, 0, 0}), (Bytes{0xFF, 0xF8, 0xFF}));
  // Full scale 01 and the big-endian bit.
  exchange(LIS3_LINE, {0x21, 0x20});
  exchange(LIS3_LINE, {0x23, 0x0A});
  lis3.setFieldMicroTesla(100.0f, 0.0f, -100.0f);
  // At this full scale 100 microtesla are 3421 counts, now high byte first; -100 gives the two's
  // complement, 0xF2A3.
  EXPECT_EQ(exchange(LIS3_LINE, {0xE8, 0, 0, 0, 0, 0, 0}),
            (Bytes{0xFF, 0x0D, 0x5D, 0x00, 0x00, 0xF2, 0xA3}));
}

TEST_F(SensorModelsTest, Rm3100IncrementsAlwaysAndKeepsCycleCountsMostSignificantFirst) {
  // 0x84 is the read bit and register 0x04, with no increment bit, yet the following registers are
  // returned. 0x00C8 is a cycle count of 200.
  EXPECT_EQ(exchange(RM3100_LINE, {0x84, 0, 0, 0, 0, 0, 0}),
            (Bytes{0x00, 0x00, 0xC8, 0x00, 0xC8, 0x00, 0xC8}));
  EXPECT_EQ(exchange(RM3100_LINE, {0x8B, 0x00}), (Bytes{0x00, 0x96}));
  exchange(RM3100_LINE, {0x04, 0x01, 0xC2, 0x00, 0x64, 0x00, 0x01});
  EXPECT_EQ(rm3100.cycleCounts(), (RM3100::CycleCounts{450, 100, 1}));
  exchange(RM3100_LINE, {0x01, 0x75});
  EXPECT_EQ(exchange(RM3100_LINE, {0x81, 0x00}), (Bytes{0x00, 0x75}));
  rm3100.setFieldCounts({-8388608, 1, 20000000});
  // Fields are 24 bits wide. -8388608 just fits as 0x800000, while 20000000 is too large and is
  // held at the maximum, 0x7FFFFF.
  EXPECT_EQ(exchange(RM3100_LINE, {0xA4, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
            (Bytes{0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x7F, 0xFF, 0xFF}));
  // Measurements are the chip's own.
  exchange(RM3100_LINE, {0x24, 0x11});
  EXPECT_EQ(exchange(RM3100_LINE, {0xA4, 0x00}), (Bytes{0x00, 0x80}));
}

TEST_F(SensorModelsTest, SilentModelLeavesTheDataLineIdle) {
  rm3100.setFault(sim::Fault::SILENT);
  EXPECT_EQ(exchange(RM3100_LINE, {0x8B, 0x00}), (Bytes{0xFF, 0xFF}));
  lis3.setFault(sim::Fault::CORRUPT);
  // The corrupt fault shows in the byte under the address, 0x00 instead of 0xFF; the identity
  // still reads 0x3D.
  EXPECT_EQ(exchange(LIS3_LINE, {0x8F, 0x00}), (Bytes{0x00, 0x3D}));
  rm3100.setFault(sim::Fault::NONE);
  EXPECT_EQ(exchange(RM3100_LINE, {0x8B, 0x00}), (Bytes{0x00, 0x96}));
}

}  // namespace
