/*
 * Runs three sensor handlers against simulated sensors on one bus, driven by a real fixed-timeslot
 * task while the test thread watches. The models get their counts first, then the task starts, and
 * mode commands take the handlers to ON and on to NORMAL. From there the readings travel from
 * model to handler to data pool, where the test polls for them. Once the task has stopped, the
 * bench's record of transfers shows whether two of them ever overlapped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "hal/devices/GyroHandlerL3GD20H.h"
#include "hal/devices/MgmLIS3MDLHandler.h"
#include "hal/devices/MgmRM3100Handler.h"
#include "sim/sensors/L3gd20hModel.h"
#include "sim/sensors/Lis3mdlModel.h"
#include "sim/sensors/Rm3100Model.h"
#include "tests/support/SensorHandlerRig.h"

using namespace testsupport;

namespace {

constexpr ObjectId LIS3_ID = 0x44FF0002;
constexpr ObjectId RM3100_ID = 0x44FF0003;

// The three sensors of one bus in one polling sequence, as the attitude sensor board has them.
class SensorsOnATaskTest : public SensorHandlerRig {
 protected:
  // The rig's own setup comes first, and the models are on the bench before any handler is
  // initialized. The number given to attach and to the cookie must agree, 1 for lis3 and 2 for
  // rm3100, or a handler would select another device.
  void SetUp() override {
    SensorHandlerRig::SetUp();
    bench.attach(lis3Model, "lis3", 1);
    bench.attach(rm3100Model, "rm3100", 2);
    lis3 = std::make_unique<MgmLIS3MDLHandler>(LIS3_ID, SpiSensorBench::SPI_IF_ID,
                                               SpiSensorBench::cookie(1, 16).release(), 5000);
    rm3100 = std::make_unique<MgmRM3100Handler>(RM3100_ID, SpiSensorBench::SPI_IF_ID,
                                                SpiSensorBench::cookie(2, 12).release(), 5000);
    for (DeviceHandlerBase* other : {static_cast<DeviceHandlerBase*>(lis3.get()),
                                     static_cast<DeviceHandlerBase*>(rm3100.get())}) {
      ASSERT_EQ(other->initialize(), RESULT_OK);
      other->initializeInTaskContext();
    }
    adoptOnBus(gyroModel, std::make_unique<GyroHandlerL3GD20H>(
                              HANDLER_ID, SpiSensorBench::SPI_IF_ID,
                              SpiSensorBench::cookie(CS_LINE, 16).release(), 5000));
  }
  // The two extra handlers go before the rig takes down what it set up for them.
  void TearDown() override {
    lis3.reset();
    rm3100.reset();
    SensorHandlerRig::TearDown();
  }

  std::vector<DeviceHandlerBase*> all() { return {handler.get(), lis3.get(), rm3100.get()}; }

  // Commands every handler into the mode and waits for all three to report it reached.
  bool commandAll(Mode target) {
    for (DeviceHandlerBase* h : all()) {
      CommandMessage message;
      ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, target, 0);
      EXPECT_EQ(commander->sendFrom(h->getCommandQueueId(), &message, commander->getQueueId()),
                RESULT_OK);
    }
    // The count lives outside the lambda because the three replies may arrive over several polls;
    // other replies are passed over.
    size_t reached = 0;
    return waitFor([&] {
      for (const Received& r : replies()) {
        if (r.id == ModeMessage::MODE_REPLY_REACHED) reached++;
      }
      return reached == 3;
    });
  }

  template <typename Condition>
  bool waitFor(Condition condition) {
    // The steady clock keeps the limit independent of changes to the system time. Running out of
    // time returns false, so the caller's expectation fails instead of the test hanging.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  sim::L3gd20hModel gyroModel;
  sim::Lis3mdlModel lis3Model;
  sim::Rm3100Model rm3100Model;
  std::unique_ptr<MgmLIS3MDLHandler> lis3;
  std::unique_ptr<MgmRM3100Handler> rm3100;
};

TEST_F(SensorsOnATaskTest, ThreeSensorsStartAndDeliverOnOneBusWithoutOverlappingTransfers) {
  // At the scales in use, 400 * 0.00875 is 3.5 degrees per second and 76 / 76 is 1 microtesla, the
  // values awaited below. The lis3 reading is checked for validity only.
  gyroModel.setRateCounts({400, 0, 0});
  lis3Model.setFieldCounts({684, 0, 0});
  rm3100Model.setFieldCounts({76, 0, 0});
  FixedTimeslotTask task("SPI_SENSORS", 50, 65536, 0.05, nullptr);
  // The offset runs on across handlers: the gyro gets 0 to 8 ms, lis3 10 to 18 and rm3100 20 to
  // 28. Each finishes its five steps before the next begins, which keeps their transfers apart.
  uint32_t offsetMs = 0;
  for (DeviceHandlerBase* h : all()) {
    for (uint8_t step = 0; step <= 4; step++) {
      ASSERT_EQ(task.addPollingSlot(h->getIdentifier(), h, offsetMs, step), RESULT_OK);
      offsetMs += 2;
    }
  }
  ASSERT_EQ(task.addPollingSlot(objects::EVENT_MANAGER, &eventManager, 40, 0), RESULT_OK);
  ASSERT_EQ(task.start(), RESULT_OK);
  EXPECT_TRUE(commandAll(HasModesIF::MODE_ON));
  EXPECT_TRUE(commandAll(HasModesIF::MODE_NORMAL));
  bool delivered = waitFor([&] {
    // The views are built anew for each poll, so every try reads the pool again.
    GyroPrimaryDataset gyroView(HANDLER_ID);
    MGMLIS3MDL::MgmPrimaryDataset lis3View(LIS3_ID);
    RM3100::Rm3100PrimaryDataset rm3100View(RM3100_ID);
    PoolReadHelper g(&gyroView), l(&lis3View), r(&rm3100View);
    return gyroView.angVelocX.isDataValid() && std::abs(gyroView.angVelocX.value - 3.5f) < 1e-4f &&
           lis3View.fieldStrengths.isDataValid() && lis3View.temperature.isDataValid() &&
           rm3100View.fieldStrengths.isDataValid() &&
           std::abs(rm3100View.fieldStrengths[0] - 1.0f) < 1e-5f;
  });
  // Stopping the task first means the transfer record is no longer growing when it is examined.
  task.stopForTests();
  EXPECT_TRUE(delivered);
  auto transfers = bench.transfers();
  // Without a minimum, an empty record would pass the loop below unnoticed.
  EXPECT_GT(transfers.size(), 10u);
  for (const auto& t : transfers) {
    EXPECT_FALSE(t.overlapped);
    EXPECT_TRUE(t.device == "sensor" || t.device == "lis3" || t.device == "rm3100")
        << "selected: '" << t.device << "'";
  }
  events();
}

}  // namespace
