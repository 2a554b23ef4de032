#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/health/HealthTable.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "mission/acs/GPSHyperionLinuxController.h"
#include "mission/startup/objectIds.h"
#include "tests/support/EndOfTestChecks.h"
#include "tests/support/EventCapture.h"
#include "tests/support/FakeRealtimeClock.h"
#include "tests/support/ManualUptime.h"

namespace gpstest {

// 2000-01-01 00:00:00 UTC: a board clock that was never set.
constexpr time_t YEAR_2000 = 946684800;

// The GPS controller among the real IPC store, health table and event manager, with manual
// uptime, a fake real-time clock in the year 2000 and a commander with a real queue. The
// controller is built by the case (after its gpsd stand-in is up) and cycled by hand.
class GpsControllerRig : public testing::Test {
 protected:
  void SetUp() override {
    savedHkDestination = LocalDataPoolManager::defaultHkDestination;
    LocalDataPoolManager::defaultHkDestination = NO_OBJECT;
    testsupport::ManualUptime::install(1'000'000);
    EventManagerIF::resetEventQueueCache();
    ASSERT_TRUE(capture.attach(eventManager));
  }
  void TearDown() override {
    controller.reset();
    GPSHyperionLinuxController::setGpsdPort(nullptr);
    CommandMessage left;
    EXPECT_NE(commander->receiveMessage(&left), RESULT_OK) << "a reply nobody looked at";
    testsupport::expectNoStoreElementLeft({{"IPC", &ipcStore}});
    QueueFactory::singleton()->destroyMessageQueue(commander);
    capture.detach();
    testsupport::ManualUptime::uninstall();
    LocalDataPoolManager::defaultHkDestination = savedHkDestination;
  }

  // Builds and initialises the controller for gpsd at `port`.
  // A task initialises it in its own context; without one the rig does.
  GPSHyperionLinuxController& build(const std::string& port, bool initializeInTask = true,
                                    bool printData = false) {
    portText = port;
    GPSHyperionLinuxController::setGpsdPort(portText.c_str());
    controller = std::make_unique<GPSHyperionLinuxController>(objects::GPS_CONTROLLER, NO_OBJECT,
                                                              printData);
    EXPECT_EQ(controller->initialize(), RESULT_OK);
    if (initializeInTask) {
      EXPECT_EQ(controller->initializeInTaskContext(), RESULT_OK);
    }
    return *controller;
  }
  // One cycle; its length in ms.
  double cycle() {
    auto start = std::chrono::steady_clock::now();
    controller->performOperation(0);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
    eventManager.performOperation(0);
    return ms;
  }
  // Cycles (a few ms apart) until `done` holds; false after about 5 s.
  template <class Done>
  bool cycleUntil(Done done) {
    for (int i = 0; i < 500; i++) {
      cycle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  uint32_t reportsAfter(uint32_t count) {
    const uint32_t before = controller->reportCount();
    cycleUntil([&] { return controller->reportCount() >= before + count; });
    return controller->reportCount() - before;
  }

  void sendMode(Mode mode, Submode submode = 0) {
    CommandMessage message;
    ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, mode, submode);
    ASSERT_EQ(commander->send(controller->getCommandQueueId(), &message), RESULT_OK);
  }
  void sendAction(ActionId id, std::vector<uint8_t> data) {
    StoreId storeId = INVALID_STORE_ID;
    ASSERT_EQ(ipcStore.storeData(&storeId, data.data(), data.size()), RESULT_OK);
    CommandMessage message;
    ActionMessage::setCommand(&message, id, storeId);
    ASSERT_EQ(commander->send(controller->getCommandQueueId(), &message), RESULT_OK);
  }
  // The next reply to the commander after a cycle; command id 0 when none came.
  CommandMessage reply() {
    cycle();
    CommandMessage message;
    message.setCommandId(0);
    commander->receiveMessage(&message);
    return message;
  }
  Mode mode() {
    Mode current = 0;
    Submode submode = 0;
    controller->getModeAndSubmode(&current, &submode);
    return current;
  }

  ObjectId savedHkDestination = NO_OBJECT;
  PoolManager ipcStore{objects::IPC_STORE, {{16, 32}, {16, 64}}};
  HealthTable healthTable{objects::HEALTH_TABLE};
  EventManager eventManager{objects::EVENT_MANAGER};
  testsupport::EventCapture capture;
  testsupport::FakeRealtimeClock clock{{YEAR_2000, 0}};
  MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(10);
  std::string portText;
  std::unique_ptr<GPSHyperionLinuxController> controller;
};

// The controller's published set, read as another object does.
struct PublishedGps {
  explicit PublishedGps(ObjectId owner = objects::GPS_CONTROLLER) : set(owner) {
    EXPECT_EQ(set.read(LockWaitMode::WAIT_TIMEOUT, 20), RESULT_OK);
    set.abandonRead();
  }
  GpsHyperion::GpsPrimaryDataset set;
};

}  // namespace gpstest
