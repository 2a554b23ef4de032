#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/health/HealthTable.h"
#include "mission/obc/CoreController.h"
#include "tests/framework/datapool/HkTestSupport.h"
#include "tests/mission/obc/ObcTestRoot.h"
#include "tests/support/EndOfTestChecks.h"

// The core controller among the real event manager, health table, IPC store and a stand-in
// housekeeping service, on the simulated board of its own run root.
class CoreControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ObjectManager::singleton()->setProduceObjectsFunction([](void*) {}, nullptr);
  }
  void TearDown() override {
    controller.reset();
    testsupport::expectNoStoreElementLeft({{"IPC", &ipcStore}});
    QueueFactory::singleton()->destroyMessageQueue(listener);
    delete task;
  }
  // Builds the controller (construction steps only).
  CoreController& build() {
    controller = std::make_unique<CoreController>(objects::CORE_CONTROLLER);
    cyclesRun = 0;
    return *controller;
  }
  // Builds, initialises and prepares the controller as start-up and its task do.
  CoreController& start() {
    if (!controller) build();
    EXPECT_EQ(controller->initialize(), RESULT_OK);
    controller->setOwningTask(task);
    EXPECT_EQ(controller->initializeInTaskContext(), RESULT_OK);
    return *controller;
  }
  void cycles(int n) {
    for (int i = 0; i < n; i++) controller->performOperation(0);
    cyclesRun += n;
  }
  // Steps the started controller until its SD card set-up has decided; false at the deadline.
  // The set-up rewrites the status file in the background first, and until that command has
  // ended a mounted card reads as not mounted: the mounted-card work (version, time and reboot
  // files) then runs in the step in which the set-up finishes, not necessarily in start().
  bool finishSetUp() {
    return eventually([&] {
      if (controller->sdInitFinished()) return true;
      cycles(1);
      return false;
    });
  }
  // The status file as the board tool writes it.
  void writeStatusFile() {
    ASSERT_EQ(testsupport::BoardRunRoot::run("q7hw sd info all > " +
                                             root.path("/tmp/sd_status.txt"))
                  .status,
              0);
  }
  // Events routed by the event manager to the test's listener since the last call.
  std::vector<EventMessage> routedEvents() {
    eventManager.performOperation(0);
    std::vector<EventMessage> out;
    EventMessage message;
    while (listener->receiveMessage(&message) == RESULT_OK) out.push_back(message);
    return out;
  }
  void listenToAll() {
    ASSERT_EQ(eventManager.addListener(listener->getQueueId()), RESULT_OK);
    ASSERT_EQ(eventManager.listenToRange(listener->getQueueId()), RESULT_OK);
  }

  ObcTestRoot root;
  EventManager eventManager{objects::EVENT_MANAGER};
  HealthTable healthTable{objects::HEALTH_TABLE};
  PoolManager ipcStore{objects::IPC_STORE, PoolConfiguration{{8, 16}, {8, 64}, {4, 512}}};
  testpool::FakeHkService hkService;
  PeriodicTaskIF* task =
      TaskFactory::singleton()->newPeriodicTask("CORE_CTRL", 60, 16384, 0.4, nullptr);
  MessageQueueIF* listener =
      QueueFactory::singleton()->newMessageQueue(20, EventMessage::EVENT_MESSAGE_SIZE);
  std::unique_ptr<CoreController> controller;
  int cyclesRun = 0;  // control cycles of the current controller
};
