// Housekeeping of the three generic sensor handlers reaching the ground through service 3: the
// real handlers on the real SPI interface and the simulated bus with their device models.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/fdir/health/HealthTable.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "framework/tmtc/pus/Service3Housekeeping.h"
#include "hal/devices/GyroHandlerL3GD20H.h"
#include "hal/devices/MgmLIS3MDLHandler.h"
#include "hal/devices/MgmRM3100Handler.h"
#include "sim/sensors/L3gd20hModel.h"
#include "sim/sensors/Lis3mdlModel.h"
#include "sim/sensors/Rm3100Model.h"
#include "tests/framework/tmtc/pus/PusRig.h"
#include "tests/support/SpiSensorBench.h"

using namespace pusrig;
using testsupport::be32;
using testsupport::encodeTc;
using testsupport::beFloat;
using testsupport::objectAnd;
using testsupport::SpiSensorBench;

namespace {

constexpr ObjectId GYRO_ID = 0x44120111;
constexpr ObjectId LIS3_ID = 0x44120006;
constexpr ObjectId RM3100_ID = 0x44120107;

// The three handlers, each through its five steps once per rig cycle, as their polling task.
class SensorBoard : public ExecutableObjectIF {
 public:
  SensorBoard() {
    bench.attach(gyroModel, "gyro", 1);
    bench.attach(lis3Model, "lis3", 2);
    bench.attach(rm3100Model, "rm3100", 3);
  }
  ReturnCode performOperation(uint8_t) override {
    for (DeviceHandlerBase* handler : handlers()) {
      for (uint8_t step = 0; step <= 4; step++) handler->performOperation(step);
    }
    return RESULT_OK;
  }
  std::vector<DeviceHandlerBase*> handlers() { return {&gyro, &lis3, &rm3100}; }

  SpiSensorBench bench;
  sim::L3gd20hModel gyroModel;
  sim::Lis3mdlModel lis3Model;
  sim::Rm3100Model rm3100Model;
  GyroHandlerL3GD20H gyro{GYRO_ID, SpiSensorBench::SPI_IF_ID,
                          SpiSensorBench::cookie(1, 16).release(), 5000};
  MgmLIS3MDLHandler lis3{LIS3_ID, SpiSensorBench::SPI_IF_ID,
                         SpiSensorBench::cookie(2, 16).release(), 5000};
  MgmRM3100Handler rm3100{RM3100_ID, SpiSensorBench::SPI_IF_ID,
                          SpiSensorBench::cookie(3, 12).release(), 5000};
};

class SensorHousekeepingTest : public ServiceTest {
 protected:
  void SetUp() override {
    buildRig();
    service = add<Service3Housekeeping>(objects::PUS_SERVICE_3_HOUSEKEEPING, APID, 3);
    watchOpenCommands(service);
    useHealthTable();
    board = add<SensorBoard>();
    for (DeviceHandlerBase* handler : board->handlers()) rig->addObject(handler);
    rig->initializeAll();
    commander = QueueFactory::singleton()->newMessageQueue(10);
    for (DeviceHandlerBase* handler : board->handlers()) {
      ASSERT_EQ(handler->getInitializationResult(), RESULT_OK);
      handler->initializeInTaskContext();
      command(handler, HasModesIF::MODE_ON);
      command(handler, HasModesIF::MODE_NORMAL);
    }
  }

  void TearDown() override {
    ServiceTest::TearDown();
    QueueFactory::singleton()->destroyMessageQueue(commander);
  }

  // Commands the mode and runs the rig until the handler reports it reached.
  void command(DeviceHandlerBase* handler, Mode mode) {
    CommandMessage message;
    ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, mode, 0);
    ASSERT_EQ(commander->sendFrom(handler->getCommandQueueId(), &message, commander->getQueueId()),
              RESULT_OK);
    for (int i = 0; i < 10; i++) {
      rig->cycle();
      CommandMessage reply;
      if (commander->receiveMessage(&reply) == RESULT_OK) {
        ASSERT_EQ(reply.getCommandId(), ModeMessage::MODE_REPLY_REACHED);
        return;
      }
    }
    FAIL() << "mode " << mode << " not reached";
  }

  // TC[3,27] for the handler's primary set; the source data of the TM[3,25] that answers.
  Bytes oneShot(ObjectId handler, uint16_t count) {
    rig->sendTc(encodeTc(3, 27, objectAnd(handler, 0), count));
    auto tm = rig->runUntilQuiet();
    EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(count)), (std::vector<uint8_t>{1, 3, 7}));
    auto reports = select(tm, 3, 25);
    EXPECT_EQ(reports.size(), 1u);
    if (reports.empty()) return {};
    const Bytes& data = reports[0].sourceData;
    EXPECT_GE(data.size(), 8u);
    if (data.size() < 8) return {};
    EXPECT_EQ(be32(data, 0), handler);
    EXPECT_EQ(be32(data, 4), 0u);
    return data;
  }

  Service3Housekeeping* service = nullptr;
  SensorBoard* board = nullptr;
  MessageQueueIF* commander = nullptr;
};

TEST_F(SensorHousekeepingTest, EachPrimaryDatasetReachesTheGroundWithValuesAndValidity) {
  board->gyroModel.setRateCounts({0x7FFF, 1000, -1000});
  board->gyroModel.setTemperatureC(20.0f);
  board->lis3Model.setFieldCounts({684, -32768, 0});
  board->lis3Model.setTemperatureCounts(-8);
  board->rm3100Model.setFieldCounts({76, -760, 3800});
  // Two periods: the magnetometer reads field and temperature in turn.
  rig->cycle();
  rig->cycle();

  // Rates X (out of limits, never written), Y, Z, temperature; one validity byte.
  Bytes gyro = oneShot(GYRO_ID, 1);
  ASSERT_EQ(gyro.size(), 8u + 16u + 1u);
  EXPECT_FLOAT_EQ(beFloat(gyro, 8), 0.0f);
  EXPECT_FLOAT_EQ(beFloat(gyro, 12), 8.75f);
  EXPECT_FLOAT_EQ(beFloat(gyro, 16), -8.75f);
  EXPECT_FLOAT_EQ(beFloat(gyro, 20), 20.0f);
  EXPECT_EQ(gyro[24], 0x70);

  // Field vector (Y out of limits: vector invalid), temperature.
  Bytes lis3 = oneShot(LIS3_ID, 2);
  ASSERT_EQ(lis3.size(), 8u + 16u + 1u);
  EXPECT_NEAR(beFloat(lis3, 8), 9.997f, 0.001f);
  EXPECT_FLOAT_EQ(beFloat(lis3, 12), 0.0f);
  EXPECT_FLOAT_EQ(beFloat(lis3, 16), 0.0f);
  EXPECT_FLOAT_EQ(beFloat(lis3, 20), 24.0f);
  EXPECT_EQ(lis3[24], 0x40);

  Bytes rm3100 = oneShot(RM3100_ID, 3);
  ASSERT_EQ(rm3100.size(), 8u + 12u + 1u);
  EXPECT_FLOAT_EQ(beFloat(rm3100, 8), 1.0f);
  EXPECT_FLOAT_EQ(beFloat(rm3100, 12), -10.0f);
  EXPECT_FLOAT_EQ(beFloat(rm3100, 16), 50.0f);
  EXPECT_EQ(rm3100[20], 0x80);
}

TEST_F(SensorHousekeepingTest, PeriodicReportsFollowOnceEnabled) {
  rig->sendTc(encodeTc(3, 5, objectAnd(RM3100_ID, 0), 1));
  auto tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 3, 7}));
  board->rm3100Model.setFieldCounts({76, 76, 76});
  // The handler runs its housekeeping cycle with its own; without a polling task its interval
  // is not one of real time, so only a report within a generous number of periods is checked.
  std::vector<TmView> reports;
  for (int i = 0; i < 200 && reports.empty(); i++) {
    auto more = select(rig->cycle(), 3, 25);
    reports.insert(reports.end(), more.begin(), more.end());
  }
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(be32(reports[0].sourceData, 0), RM3100_ID);
  EXPECT_FLOAT_EQ(beFloat(reports[0].sourceData, 8), 1.0f);
}

}  // namespace
