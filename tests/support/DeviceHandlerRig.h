#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/health/HealthTable.h"
#include "sim/comif/ScriptedDevice.h"
#include "sim/comif/SimComIF.h"
#include "sim/power/SimPowerSwitcher.h"
#include "tests/support/EventCapture.h"

namespace testsupport {

// One message a commander received; the store element it named is read and freed.
struct Received {
  CommandId id;
  uint32_t p1;
  uint32_t p2;
  std::vector<uint8_t> data;
};

// The test rig of every device handler: the real IPC store, health table and event manager,
// a scripted device behind the simulated channel, a simulated power switcher, a commander
// with a real queue, manual uptime, and cycle(n) running the steps 0-4 in the test's thread.
// TearDown proves that nothing leaked: no store element, no executing command, nothing left
// unread by the commander.
class DeviceHandlerRig : public testing::Test {
 protected:
  static constexpr ObjectId HANDLER_ID = 0x44FF0001;
  static constexpr ObjectId COM_IF_ID = 0x49FF0001;
  static constexpr ObjectId SWITCHER_ID = 0x44FF00F0;
  static constexpr uint32_t ADDRESS = 7;
  static constexpr uint32_t START_UPTIME_MS = 1'000'000;

  void SetUp() override;
  void TearDown() override;

  // Initialises the handler and, unless told otherwise, expects that to succeed.
  void adopt(std::unique_ptr<DeviceHandlerBase> handler, bool expectInitialized = true);

  // n periods of the handler's five steps; the event manager forwards after each.
  void cycle(int n = 1);
  // Advances uptime by ms, then one period.
  void cycleAfterMs(uint32_t ms);
  // Periods of periodMs until the handler's health is HEALTH_OK again and it rests in the
  // mode, at most maxPeriods: a failure isolation without parent recovers its handler itself.
  bool cycleUntilRecovered(Mode target, uint32_t periodMs = 100, int maxPeriods = 100);

  // Every event of the handler since the last call, in order.
  std::vector<SeenEvent> events();
  // Those whose id is one of the given.
  std::vector<SeenEvent> eventsOf(std::initializer_list<Event> wanted);

  // From the commander's queue to the handler.
  void sendAction(DeviceCommandId id, std::vector<uint8_t> data = {});
  void sendMode(Mode mode, Submode submode = 0);
  void sendMessage(CommandMessage& message);
  std::vector<Received> replies();

  // Judged by element counts.
  bool ipcStoreIsEmpty();

  PoolManager ipcStore{objects::IPC_STORE, {{16, 32}, {16, 64}, {4, 512}}};
  HealthTable healthTable{objects::HEALTH_TABLE};
  EventManager eventManager{objects::EVENT_MANAGER};
  SimComIF comIF{COM_IF_ID};
  SimPowerSwitcher switcher{SWITCHER_ID, 0, 1000};
  ScriptedDevice device;
  MessageQueueIF* commander = nullptr;
  // Every event the manager forwards; events() takes the handler's.
  EventCapture capture;
  // The capture's queue, for tests that read it themselves.
  MessageQueueIF* eventLog = nullptr;
  std::unique_ptr<DeviceHandlerBase> handler;
  // TearDown skips the executing-command check for handlers that are not TestDeviceHandlers.
  bool checkQuietAtEnd = true;

 private:
  ObjectId savedHkDestination = NO_OBJECT;
};

}  // namespace testsupport
