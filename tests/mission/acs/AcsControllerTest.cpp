#include "mission/acs/AcsController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "hal/devices/Lis3mdlDefinitions.h"
#include "hal/devices/MgmLIS3MDLHandler.h"
#include "hal/devices/MgmRM3100Handler.h"
#include "hal/devices/Rm3100Definitions.h"
#include "hal/linux/i2c/I2cComIF.h"
#include "mission/acs/ImtqHandler.h"
#include "mission/startup/objectIds.h"
#include "tests/support/BusNeighbour.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/ManualUptime.h"
#include "tests/support/SensorHandlerRig.h"

namespace {

using testsupport::ManualUptime;
constexpr uint32_t PERIOD_MS = 400;

// What another task writes into an owner's pool: read-write variables of the owner's entries.
struct FieldWriter : StaticLocalDataSet<2> {
  explicit FieldWriter(ObjectId owner, LocalPoolId id) : StaticLocalDataSet(Sid(owner, 0)) {
    field.emplace(owner, id, this, AccessMode::READ_WRITE);
  }
  std::optional<LocalPoolVector<float, 3>> field;
};

void writeField(ObjectId owner, LocalPoolId id, float x, float y, float z) {
  FieldWriter writer(owner, id);
  PoolReadHelper scope(&writer, LockWaitMode::WAIT_TIMEOUT, 20);
  (*writer.field)[0] = x;
  (*writer.field)[1] = y;
  (*writer.field)[2] = z;
}

float readX(ObjectId owner, LocalPoolId id) {
  LocalPoolVector<float, 3> field(owner, id, nullptr, AccessMode::READ_ONLY);
  field.read(LockWaitMode::WAIT_TIMEOUT, 20);
  return field[0];
}

// The four magnetometer handlers and the magnetorquer handler, initialised on their real
// interfaces (never cycled: the tests write their sets as their tasks would), and the controller,
// run cycle by cycle with manual uptime.
class AcsControllerTest : public testsupport::SensorHandlerRig {
 protected:
  void SetUp() override {
    SensorHandlerRig::SetUp();
    platform::SimulatedBuses::instance().addI2cBus("/dev/i2c-kelu");
    using testsupport::SpiSensorBench;
    sources.push_back(std::make_unique<MgmLIS3MDLHandler>(
        objects::MGM_0_LIS3_HANDLER, SpiSensorBench::SPI_IF_ID,
        SpiSensorBench::cookie(0, 16).release(), 5000));
    sources.push_back(std::make_unique<MgmRM3100Handler>(
        objects::MGM_1_RM3100_HANDLER, SpiSensorBench::SPI_IF_ID,
        SpiSensorBench::cookie(1, 12).release(), 5000));
    sources.push_back(std::make_unique<MgmLIS3MDLHandler>(
        objects::MGM_2_LIS3_HANDLER, SpiSensorBench::SPI_IF_ID,
        SpiSensorBench::cookie(2, 16).release(), 5000));
    sources.push_back(std::make_unique<MgmRM3100Handler>(
        objects::MGM_3_RM3100_HANDLER, SpiSensorBench::SPI_IF_ID,
        SpiSensorBench::cookie(3, 12).release(), 5000));
    sources.push_back(std::make_unique<IMTQHandler>(
        objects::IMTQ_HANDLER, objects::I2C_COM_IF, new I2cCookie(0x10, 120, "/dev/i2c-kelu"),
        3));
    for (auto& source : sources) {
      ASSERT_EQ(source->initialize(), RESULT_OK);
      source->initializeInTaskContext();
    }
    // Built last, as by the object factory: its views find their owners at construction.
    controllerObject = std::make_unique<AcsController>(objects::ACS_CONTROLLER);
    ASSERT_EQ(controller().initialize(), RESULT_OK);
    controller().initializeInTaskContext();
  }

  void cycles(int n = 1) {
    for (int k = 0; k < n; k++) {
      ManualUptime::advanceMs(PERIOD_MS);
      controller().performOperation(0);
    }
  }
  // Distinct values per source: source k's x is base + k.
  void writeAll(float base) {
    for (unsigned k = 0; k < 4; k++) writeField(MGM_IDS[k], 0, base + k, -1, 2);
    writeField(objects::IMTQ_HANDLER, IMTQ::MTM_RAW, base + 4, 0, 0);
  }
  std::array<float, 5> copiedX() {
    acsctrl::MgmData view(objects::ACS_CONTROLLER);
    PoolReadHelper read(&view, LockWaitMode::WAIT_TIMEOUT, 20);
    return {view.mgm0Lis3[0], view.mgm1Rm3100[0], view.mgm2Lis3[0], view.mgm3Rm3100[0],
            view.imtqRaw[0]};
  }

  static constexpr ObjectId MGM_IDS[4] = {objects::MGM_0_LIS3_HANDLER, objects::MGM_1_RM3100_HANDLER,
                                          objects::MGM_2_LIS3_HANDLER, objects::MGM_3_RM3100_HANDLER};
  I2cComIF i2c{objects::I2C_COM_IF};
  std::vector<std::unique_ptr<DeviceHandlerBase>> sources;
  std::unique_ptr<AcsController> controllerObject;
  AcsController& controller() { return *controllerObject; }
};

// Nothing in the first three cycles; from the fourth on all five sources, although none of their
// values is valid, and the controller's own set stays invalid.
TEST_F(AcsControllerTest, CopiesAllSourcesFromTheFourthCycleWhateverTheirValidity) {
  writeAll(10);
  cycles(3);
  EXPECT_EQ(copiedX(), (std::array<float, 5>{0, 0, 0, 0, 0}));
  cycles();
  EXPECT_EQ(copiedX(), (std::array<float, 5>{10, 11, 12, 13, 14}));
  writeAll(20);
  cycles();
  EXPECT_EQ(copiedX(), (std::array<float, 5>{20, 21, 22, 23, 24}));
  acsctrl::MgmData view(objects::ACS_CONTROLLER);
  PoolReadHelper read(&view, LockWaitMode::WAIT_TIMEOUT, 20);
  EXPECT_FALSE(view.mgm0Lis3.isDataValid());
  EXPECT_FLOAT_EQ(view.mgm1Rm3100[1], -1.0f);
}

// A source whose pool lock another task holds for 30 ms keeps its values for that cycle; the
// others are updated, and the failed read prints its one line.
TEST_F(AcsControllerTest, LockedSourceKeepsItsValuesWhileTheOthersUpdate) {
  writeAll(10);
  cycles(4);
  writeAll(30);
  auto holder = std::make_unique<testsupport::HeldLock>(
      *sources[1]->getPoolManager()->getPoolMutex(), std::chrono::milliseconds(30));
  testsupport::CaptureStdout capture;
  cycles();
  capture.stop();
  holder.reset();
  EXPECT_EQ(copiedX(), (std::array<float, 5>{30, 11, 32, 33, 34}));
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"ERROR: PoolReadHelper: Read failed!"}));
  cycles();
  EXPECT_EQ(copiedX(), (std::array<float, 5>{30, 31, 32, 33, 34}));
}

// The views are read only: the controller's commits never write a copy back over a value the
// owner's task wrote in between.
TEST_F(AcsControllerTest, WriterChangingItsSetDuringTheCyclesNeverLosesAValue) {
  cycles(3);
  constexpr int WRITES = 400;
  std::thread writer([&] {
    for (int k = 1; k <= WRITES; k++) {
      writeField(objects::MGM_0_LIS3_HANDLER, 0, static_cast<float>(k), 0, 0);
      writeField(objects::IMTQ_HANDLER, IMTQ::MTM_RAW, static_cast<float>(k), 0, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  float last = 0;
  for (int k = 0; k < 200; k++) {
    cycles();
    const float seen = copiedX()[0];
    EXPECT_GE(seen, last);
    last = seen;
  }
  writer.join();
  EXPECT_EQ(readX(objects::MGM_0_LIS3_HANDLER, 0), static_cast<float>(WRITES));
  EXPECT_EQ(readX(objects::IMTQ_HANDLER, IMTQ::MTM_RAW), static_cast<float>(WRITES));
  cycles();
  EXPECT_EQ(copiedX()[0], static_cast<float>(WRITES));
  EXPECT_EQ(copiedX()[4], static_cast<float>(WRITES));
}

TEST_F(AcsControllerTest, UnknownMessageIsRejectedAndEveryModeAccepted) {
  CommandMessage unknown(makeCommandId(200, 7), 1, 2);
  ASSERT_EQ(commander->sendFrom(controller().getCommandQueueId(), &unknown, commander->getQueueId()),
            RESULT_OK);
  cycles();
  auto all = replies();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, CommandMessageIF::REPLY_REJECTED);
  EXPECT_EQ(all[0].p1, CommandMessageIF::COMMAND_UNKNOWN);
  uint32_t msToReach = 77;
  EXPECT_EQ(controller().validateModeCommand(5, 9, &msToReach), RESULT_OK);
  EXPECT_EQ(msToReach, 77u);
}

TEST_F(AcsControllerTest, OnlyItsOwnSidNamesItsSet) {
  EXPECT_NE(controller().getDataSetHandle(Sid(objects::ACS_CONTROLLER, 0)), nullptr);
  EXPECT_EQ(controller().getDataSetHandle(Sid(objects::ACS_CONTROLLER, 1)), nullptr);
  EXPECT_EQ(controller().getDataSetHandle(Sid(objects::IMTQ_HANDLER, 0)), nullptr);
}

}  // namespace
