#include "mission/tcs/ThermalController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/core/tasks/PeriodicPosixTask.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/health/HealthTable.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "mission/acs/RwDefinitions.h"
#include "mission/acs/SusDefinitions.h"
#include "mission/startup/objectIds.h"
#include "tests/framework/datapool/TestPoolOwner.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using namespace thermalControllerDefinitions;
using namespace std::chrono_literals;
using testpool::TestPoolOwner;
using namespace testsupport;

namespace {

// Counts the cycles of the task it runs in, after the controller.
class CycleCounter : public ExecutableObjectIF {
 public:
  ReturnCode performOperation(uint8_t) override {
    cycles++;
    return RESULT_OK;
  }
  std::atomic<int> cycles{0};
};

template <typename T>
struct Seen {
  T value{};
  bool valid = false;
};
// One of the controller's entries, as the ground's housekeeping would read it.
template <typename T>
Seen<T> own(LocalPoolId id) {
  LocalPoolVariable<T> view(objects::THERMAL_CONTROLLER, id, nullptr, AccessMode::READ_ONLY);
  EXPECT_EQ(view.read(), RESULT_OK) << id;
  return {view.value, view.isDataValid()};
}

// The controller in its real 0.8 s task, its sources fake owners with the exact ids and types
// of the real ones, written from the test's thread.
class ThermalControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    ObjectManager::singleton()->setProduceObjectsFunction([](void*) {}, nullptr);
    savedHkDestination = LocalDataPoolManager::defaultHkDestination;
    LocalDataPoolManager::defaultHkDestination = NO_OBJECT;
    // RTD 0 valid at 23.5, RTD 1 invalid; the other RTDs and the sun sensors are not built.
    for (ObjectId id : {objects::RTD_0_IC3_PLOC_HEATSPREADER, objects::RTD_1_IC4_PLOC_MISSIONBOARD}) {
      auto& rtd = owner(id);
      rtd.addEntry<float>(MAX31865::RTD_VALUE, {0.0f});
      rtdTemperature.push_back(rtd.addEntry<float>(MAX31865::TEMPERATURE_C, {0.0f}));
      rtd.addEntry<uint8_t>(MAX31865::LAST_FAULT_BYTE, {0});
      rtd.addEntry<uint8_t>(MAX31865::FAULT_BYTE, {0});
    }
    setEntry(rtdTemperature[0], 23.5f, true);
    setEntry(rtdTemperature[1], 7.0f, false);
    tmp1 = owner(objects::TMP1075_HANDLER_1)
               .addEntry<float>(TMP1075::TEMPERATURE_C_TMP1075, {21.0f}, true);
    auto& battery = owner(objects::BPX_BATT_HANDLER);
    battery.addEntry<int16_t>(4, {-5}, true);
    battery.addEntry<int16_t>(5, {3}, false);
    battery.addEntry<int16_t>(6, {1}, true);
    battery.addEntry<int16_t>(7, {2}, true);
    acu = owner(objects::ACU_HANDLER).addEntry<float>(4, {1.0f, 2.0f, 3.0f}, true);
    // PDU1's entry of another type; PDU2's owner holds its lock.
    owner(objects::PDU1_HANDLER).addEntry<int32_t>(4, {12}, true);
    owner(objects::PDU2_HANDLER).addEntry<float>(4, {13.0f}, true);
    owner(objects::P60DOCK_HANDLER).addEntry<float>(3, {14.0f}, true);
    owner(objects::P60DOCK_HANDLER).addEntry<float>(4, {15.0f}, true);
    for (auto& fake : owners) {
      ASSERT_EQ(fake->poolManager.initialize(fake->queue), RESULT_OK);
      ASSERT_EQ(fake->initPool(), RESULT_OK);
    }
    controller = std::make_unique<ThermalController>(objects::THERMAL_CONTROLLER, NO_OBJECT);
    ASSERT_EQ(controller->initialize(), RESULT_OK);
    ASSERT_EQ(task.addComponent(controller.get()), RESULT_OK);
    ASSERT_EQ(task.addComponent(&counter), RESULT_OK);
  }
  void TearDown() override {
    if (started) task.stopForTests();
    controller.reset();
    owners.clear();
    LocalDataPoolManager::defaultHkDestination = savedHkDestination;
  }

  TestPoolOwner& owner(ObjectId id) {
    for (auto& fake : owners) {
      if (fake->getIdentifier() == id) return *fake;
    }
    owners.push_back(std::make_unique<TestPoolOwner>(id));
    return *owners.back();
  }
  TestPoolOwner* ownerOf(ObjectId id) {
    for (auto& fake : owners) {
      if (fake->getIdentifier() == id) return fake.get();
    }
    return nullptr;
  }
  // As the owner writes: under its own lock.
  void setEntry(PoolEntry<float>* entry, float value, bool valid) {
    entry->getTypedAddress()[0] = value;
    entry->setEntryValid(valid);
  }
  MutexIF* lockOf(ObjectId id) { return ownerOf(id)->poolManager.getPoolMutex(); }

  bool waitForCycles(int n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2 + n);
    while (counter.cycles.load() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  PoolManager ipcStore{objects::IPC_STORE, {{16, 32}, {16, 64}, {4, 512}}};
  HealthTable healthTable{objects::HEALTH_TABLE};
  EventManager eventManager{objects::EVENT_MANAGER};
  std::vector<std::unique_ptr<TestPoolOwner>> owners;
  std::vector<PoolEntry<float>*> rtdTemperature;
  PoolEntry<float>* tmp1 = nullptr;
  PoolEntry<float>* acu = nullptr;
  std::unique_ptr<ThermalController> controller;
  PeriodicPosixTask task{"TCS_TASK", 45, 16384, 0.8, nullptr};
  bool started = false;
  ObjectId savedHkDestination = NO_OBJECT;
  CycleCounter counter;
  ReturnCode start() {
    started = true;
    return task.start();
  }
};

TEST_F(ThermalControllerTest, CopiesFromTheThirdCycleOnWithTheSourcesValidity) {
  // PDU2's owner holds its lock beyond the controller's 20 ms through the whole case.
  MutexIF* pdu2Lock = lockOf(objects::PDU2_HANDLER);
  ASSERT_EQ(pdu2Lock->lock(LockWaitMode::WAIT_FOREVER, 0), RESULT_OK);
  CaptureStdout capture;
  ASSERT_EQ(start(), RESULT_OK);
  ASSERT_TRUE(waitForCycles(2));
  // Before the third cycle every entry holds its initial value, invalid.
  for (LocalPoolId id : {LocalPoolId{0}, LocalPoolId{3}}) {
    Seen<float> seen = own<float>(id);
    EXPECT_EQ(seen.value, static_cast<float>(id));
    EXPECT_FALSE(seen.valid);
  }
  EXPECT_EQ(own<float>(SENSOR_TMP1075_1).value, 15.0f);
  EXPECT_EQ(own<int16_t>(BATTERY_TEMP_1).value, 0);
  ASSERT_TRUE(waitForCycles(5));
  ASSERT_EQ(pdu2Lock->unlock(), RESULT_OK);
  capture.stop();

  EXPECT_EQ(own<float>(0).value, 23.5f);
  EXPECT_TRUE(own<float>(0).valid);
  EXPECT_EQ(own<float>(1).value, 999.0f);
  EXPECT_FALSE(own<float>(1).valid);
  // RTDs and sun sensors not built: their last value, invalid.
  EXPECT_EQ(own<float>(3).value, 3.0f);
  EXPECT_FALSE(own<float>(3).valid);
  EXPECT_EQ(own<float>(SUS_0 + 4).value, 0.0f);
  EXPECT_EQ(own<float>(SENSOR_TMP1075_1).value, 21.0f);
  EXPECT_TRUE(own<float>(SENSOR_TMP1075_1).valid);
  EXPECT_EQ(own<float>(SENSOR_TMP1075_2).value, 15.0f);
  // Devices: valid and invalid sources copied as they are.
  EXPECT_EQ(own<int16_t>(BATTERY_TEMP_1).value, -5);
  EXPECT_TRUE(own<int16_t>(BATTERY_TEMP_1).valid);
  EXPECT_EQ(own<int16_t>(BATTERY_TEMP_2).value, 3);
  EXPECT_FALSE(own<int16_t>(BATTERY_TEMP_2).valid);
  {
    LocalPoolVector<float, 3> temperatures(objects::THERMAL_CONTROLLER, ACU_TEMPERATURES, nullptr,
                                           AccessMode::READ_ONLY);
    ASSERT_EQ(temperatures.read(), RESULT_OK);
    EXPECT_EQ(temperatures[0], 1.0f);
    EXPECT_EQ(temperatures[1], 2.0f);
    EXPECT_EQ(temperatures[2], 3.0f);
    EXPECT_TRUE(temperatures.isDataValid());
  }
  // The ACU's own entry untouched.
  EXPECT_EQ(acu->getTypedAddress()[2], 3.0f);
  EXPECT_TRUE(acu->isEntryValid());
  // Wrong type, held lock, owner not built: 999, invalid.
  for (LocalPoolId id : {PDU1_TEMPERATURE, PDU2_TEMPERATURE, Q7S_TEMPERATURE,
                         STAR_TRACKER_TEMPERATURE}) {
    EXPECT_EQ(own<float>(id).value, 999.0f) << id;
    EXPECT_FALSE(own<float>(id).valid) << id;
  }
  EXPECT_EQ(own<int32_t>(RW1_TEMPERATURE).value, 999);
  EXPECT_EQ(own<float>(P60DOCK_TEMPERATURE_2).value, 15.0f);
  EXPECT_TRUE(own<float>(P60DOCK_TEMPERATURE_2).valid);
  // Three cycles of copies: each failing source's line once.
  std::vector<std::string> lines;
  for (const std::string& line : logMessagesWithLevel(capture.text())) {
    if (line.find("ThermalController") != std::string::npos) lines.push_back(line);
  }
  auto countOf = [&](const std::string& text) {
    return std::count(lines.begin(), lines.end(), "WARNING: ThermalController: Failed to read " + text);
  };
  EXPECT_EQ(countOf("PDU1 temperature"), 1);
  EXPECT_EQ(countOf("PDU2 temperature"), 1);
  EXPECT_EQ(countOf("Q7S temperature"), 1);
  EXPECT_EQ(countOf("battery temperature 1"), 0);
  EXPECT_EQ(countOf("ACU temperatures"), 0);
  // One line for each of the 18 sources that failed, nothing else.
  EXPECT_EQ(lines.size(), 18u) << capture.text();
}

// A TMP1075 set that cannot be read while the others can: its target keeps its value.
TEST_F(ThermalControllerTest, UnreadableSensorSetKeepsItsTarget) {
  ASSERT_EQ(start(), RESULT_OK);
  ASSERT_TRUE(waitForCycles(3));
  ASSERT_EQ(own<float>(SENSOR_TMP1075_1).value, 21.0f);
  MutexIF* tmpLock = lockOf(objects::TMP1075_HANDLER_1);
  ASSERT_EQ(tmpLock->lock(LockWaitMode::WAIT_FOREVER, 0), RESULT_OK);
  setEntry(tmp1, 30.0f, true);
  setEntry(rtdTemperature[0], 24.0f, true);
  int now = counter.cycles.load();
  ASSERT_TRUE(waitForCycles(now + 2));
  EXPECT_EQ(own<float>(SENSOR_TMP1075_1).value, 21.0f);
  EXPECT_TRUE(own<float>(SENSOR_TMP1075_1).valid);
  EXPECT_EQ(own<float>(0).value, 24.0f);
  ASSERT_EQ(tmpLock->unlock(), RESULT_OK);
  now = counter.cycles.load();
  ASSERT_TRUE(waitForCycles(now + 2));
  EXPECT_EQ(own<float>(SENSOR_TMP1075_1).value, 30.0f);
  // The source was never written back.
  EXPECT_EQ(tmp1->getTypedAddress()[0], 30.0f);
}

// The owners are looked up once and a filled pool is not looked at again: an owner that fills
// its pool late is still read from then on, and a lock held after the owner was read is still
// a failure with its line.
TEST_F(ThermalControllerTest, LateOwnerIsReadOnceFilledAndALaterHeldLockStillFails) {
  TestPoolOwner& wheel = owner(objects::RW1);
  PoolEntry<int32_t>* wheelTemperature =
      wheel.addEntry<int32_t>(RwDefinitions::TEMPERATURE_C, {41}, true);
  ASSERT_EQ(wheel.poolManager.initialize(wheel.queue), RESULT_OK);
  TestPoolOwner& sunSensor = owner(objects::SUS_2_N_LOC_XFYBZB_PT_YB);
  PoolEntry<float>* sunTemperature = sunSensor.addEntry<float>(SUS::TEMPERATURE_C, {12.5f}, true);
  ASSERT_EQ(sunSensor.poolManager.initialize(sunSensor.queue), RESULT_OK);
  ASSERT_EQ(sunSensor.initPool(), RESULT_OK);
  CaptureStdout capture;
  ASSERT_EQ(start(), RESULT_OK);
  ASSERT_TRUE(waitForCycles(4));
  // Not filled yet: 999, invalid, and no failure of the owner.
  EXPECT_EQ(own<int32_t>(RW1_TEMPERATURE).value, 999);
  EXPECT_FALSE(own<int32_t>(RW1_TEMPERATURE).valid);
  EXPECT_EQ(own<int16_t>(BATTERY_TEMP_1).value, -5);
  EXPECT_EQ(own<float>(SUS_0 + 2).value, 12.5f);
  EXPECT_TRUE(own<float>(SUS_0 + 2).valid);
  setEntry(sunTemperature, 13.0f, false);
  ASSERT_EQ(wheel.initPool(), RESULT_OK);
  int now = counter.cycles.load();
  ASSERT_TRUE(waitForCycles(now + 2));
  EXPECT_EQ(own<int32_t>(RW1_TEMPERATURE).value, 41);
  EXPECT_TRUE(own<int32_t>(RW1_TEMPERATURE).valid);
  EXPECT_EQ(own<float>(SUS_0 + 2).value, 999.0f);
  EXPECT_FALSE(own<float>(SUS_0 + 2).valid);
  // The battery's owner, read before, now holds its lock for two cycles.
  MutexIF* batteryLock = lockOf(objects::BPX_BATT_HANDLER);
  ASSERT_EQ(batteryLock->lock(LockWaitMode::WAIT_FOREVER, 0), RESULT_OK);
  now = counter.cycles.load();
  ASSERT_TRUE(waitForCycles(now + 2));
  EXPECT_EQ(own<int16_t>(BATTERY_TEMP_1).value, 999);
  EXPECT_FALSE(own<int16_t>(BATTERY_TEMP_1).valid);
  ASSERT_EQ(batteryLock->unlock(), RESULT_OK);
  wheelTemperature->getTypedAddress()[0] = 42;
  now = counter.cycles.load();
  ASSERT_TRUE(waitForCycles(now + 2));
  capture.stop();
  EXPECT_EQ(own<int16_t>(BATTERY_TEMP_1).value, -5);
  EXPECT_TRUE(own<int16_t>(BATTERY_TEMP_1).valid);
  EXPECT_EQ(own<int32_t>(RW1_TEMPERATURE).value, 42);
  const std::vector<std::string> lines = logMessagesWithLevel(capture.text());
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "WARNING: ThermalController: Failed to read battery temperature 1"),
            1)
      << capture.text();
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("reaction wheel 1"), std::string::npos) << line;
  }
}

TEST_F(ThermalControllerTest, ModesAndUnknownMessages) {
  uint32_t time = 1;
  EXPECT_EQ(controller->validateModeCommand(HasModesIF::MODE_NORMAL, 1, &time),
            HasModesIF::SUBMODE_INVALID);
  EXPECT_EQ(controller->validateModeCommand(3, 0, &time), HasModesIF::MODE_INVALID);
  EXPECT_EQ(controller->validateModeCommand(HasModesIF::MODE_OFF, 1, &time), 0x0E04u);
  EXPECT_EQ(controller->validateModeCommand(3, 0, &time), 0x0E01u);
  for (Mode mode : {HasModesIF::MODE_OFF, HasModesIF::MODE_ON, HasModesIF::MODE_NORMAL}) {
    EXPECT_EQ(controller->validateModeCommand(mode, 0, &time), RESULT_OK) << int(mode);
  }
  EXPECT_EQ(controller->getDataSetHandle(Sid(objects::THERMAL_CONTROLLER, 3)), nullptr);
  EXPECT_NE(controller->getDataSetHandle(Sid(objects::THERMAL_CONTROLLER, 2)), nullptr);
  MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(5);
  CommandMessage unknown;
  unknown.setCommandId(0x7777);
  ASSERT_EQ(commander->sendFrom(controller->getCommandQueueId(), &unknown,
                                commander->getQueueId()),
            RESULT_OK);
  ASSERT_EQ(start(), RESULT_OK);
  ASSERT_TRUE(waitForCycles(1));
  CommandMessage reply;
  ASSERT_EQ(commander->receiveMessage(&reply), RESULT_OK);
  EXPECT_EQ(reply.getCommandId(), CommandMessageIF::REPLY_REJECTED);
  EXPECT_EQ(reply.getParameter(), CommandMessageIF::COMMAND_UNKNOWN);
  QueueFactory::singleton()->destroyMessageQueue(commander);
}

}  // namespace
