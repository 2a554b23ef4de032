/*
 * Runs one device handler in the test's own thread, with manual uptime and a commander queue in
 * place of real tasks. SetUp prepares the surroundings, adopt() takes and initialises the handler,
 * cycle() drives it, and replies() and events() collect what came out. TearDown repeats the
 * collection and fails the test on anything left over, so a case has to read its replies before it
 * ends.
 */
#include "tests/support/DeviceHandlerRig.h"

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/devicehandlers/DeviceHandlerMessage.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "framework/fdir/parameters/ParameterMessage.h"
#include "tests/support/EndOfTestChecks.h"
#include "tests/support/ManualUptime.h"
#include "tests/support/StoreCounts.h"
#include "tests/support/TestDeviceHandler.h"

namespace testsupport {

void DeviceHandlerRig::SetUp() {
  // No housekeeping service in this rig: reports have nowhere to go.
  savedHkDestination = LocalDataPoolManager::defaultHkDestination;
  LocalDataPoolManager::defaultHkDestination = NO_OBJECT;
  ManualUptime::install(START_UPTIME_MS);
  EventManagerIF::resetEventQueueCache();
  commander = QueueFactory::singleton()->newMessageQueue(20);
  ASSERT_TRUE(capture.attach(eventManager));
  eventLog = capture.listenerQueue();
  comIF.attach(ADDRESS, &device);
}

void DeviceHandlerRig::TearDown() {
  if (handler != nullptr) {
    EXPECT_TRUE(handler->expectedReplyCountIsExact());
  }
  if (handler != nullptr && checkQuietAtEnd) {
    auto* testHandler = dynamic_cast<testdevice::TestDeviceHandler*>(handler.get());
    // Other handler types give a null pointer here and skip the check.
    if (testHandler != nullptr) {
      EXPECT_TRUE(testHandler->isQuiet()) << "a command is still executing";
    }
  }
  // Draining the queue also frees the store elements the replies name, so it has to come before
  // the store check. The failure text may use front() because it is evaluated only when the list
  // is not empty.
  std::vector<Received> left = replies();
  EXPECT_TRUE(left.empty()) << left.size() << " replies nobody looked at, the first 0x" << std::hex
                            << left.front().id;
  // The handler is destroyed before the store is counted, so an element its destructor frees is
  // not reported as left.
  handler.reset();
  expectNoStoreElementLeft({{"IPC", &ipcStore}});
  QueueFactory::singleton()->destroyMessageQueue(commander);
  capture.detach();
  ManualUptime::uninstall();
  LocalDataPoolManager::defaultHkDestination = savedHkDestination;
}

void DeviceHandlerRig::adopt(std::unique_ptr<DeviceHandlerBase> newHandler,
                             bool expectInitialized) {
  handler = std::move(newHandler);
  ReturnCode result = handler->initialize();
  if (expectInitialized) {
    // A failed assertion returns from adopt() only, before the task context step; the calling test
    // goes on.
    ASSERT_EQ(result, RESULT_OK);
  }
  handler->initializeInTaskContext();
  // Drops the events of the start-up, so the case sees only later ones.
  events();
}

void DeviceHandlerRig::cycle(int n) {
  for (int i = 0; i < n; i++) {
    for (uint8_t step = 0; step <= 4; step++) {
      handler->performOperation(step);
      // The time-out walk is skipped on the kept count: it must hold after every step.
      EXPECT_TRUE(handler->expectedReplyCountIsExact()) << "after step " << int(step);
    }
    eventManager.performOperation(0);
  }
}

void DeviceHandlerRig::cycleAfterMs(uint32_t ms) {
  ManualUptime::advanceMs(ms);
  cycle();
}

// Each round runs a period before it looks, and mode and health must both fit after the same
// period. The defaults allow 100 periods of 100 ms, which is 10 s of manual uptime and no real
// waiting.
bool DeviceHandlerRig::cycleUntilRecovered(Mode target, uint32_t periodMs, int maxPeriods) {
  for (int i = 0; i < maxPeriods; i++) {
    cycleAfterMs(periodMs);
    Mode mode = 0;
    Submode submode = 0;
    handler->getModeAndSubmode(&mode, &submode);
    if (mode == target && handler->getHealthState() == HEALTH_OK) {
      return true;
    }
  }
  return false;
}

std::vector<SeenEvent> DeviceHandlerRig::events() {
  std::vector<SeenEvent> seen =
      handler != nullptr ? capture.take(handler->getIdentifier()) : std::vector<SeenEvent>{};
  // Events of other reporters are not this rig's business. Only what the take saw goes: an event
  // the handler raises in between is the next take's.
  capture.dropCollected();
  return seen;
}

std::vector<SeenEvent> DeviceHandlerRig::eventsOf(std::initializer_list<Event> wanted) {
  std::vector<SeenEvent> selected;
  if (handler != nullptr) {
    selected = capture.takeOf(handler->getIdentifier(), wanted);
  }
  // As events(): what was not asked for now is gone, and what came after the take stays.
  capture.dropCollected();
  return selected;
}

void DeviceHandlerRig::sendMessage(CommandMessage& message) {
  ASSERT_EQ(commander->sendFrom(handler->getCommandQueueId(), &message, commander->getQueueId()),
            RESULT_OK);
}

void DeviceHandlerRig::sendAction(DeviceCommandId id, std::vector<uint8_t> data) {
  // The message carries only the store id of the data. If storing fails, the assertion returns
  // before anything is sent.
  StoreId storeId = INVALID_STORE_ID;
  ASSERT_EQ(ipcStore.storeData(&storeId, data.data(), data.size()), RESULT_OK);
  CommandMessage message;
  ActionMessage::setCommand(&message, id, storeId);
  sendMessage(message);
}

void DeviceHandlerRig::sendMode(Mode mode, Submode submode) {
  CommandMessage message;
  ModeMessage::fill(&message, ModeMessage::MODE_CMD_SET, mode, submode);
  sendMessage(message);
}

// Empties the commander's queue. Only the message kinds tested below are known to name a store
// element; another kind that does so needs a branch here, or its element stays in the store and
// TearDown fails.
std::vector<Received> DeviceHandlerRig::replies() {
  std::vector<Received> received;
  CommandMessage message;
  while (commander->receiveMessage(&message) == RESULT_OK) {
    Received r{message.getCommandId(), message.getParameter(), message.getParameter2(), {}};
    StoreId storeId = INVALID_STORE_ID;
    if (r.id == ActionMessage::ACTION_REPLY_DATA) {
      storeId = ActionMessage::getStoreId(&message);
    } else if (r.id == DeviceHandlerMessage::DEVICE_REPLY_RAW_COMMAND ||
               r.id == DeviceHandlerMessage::DEVICE_REPLY_RAW_REPLY) {
      storeId = DeviceHandlerMessage::getStoreAddress(&message);
    } else if (r.id == ParameterMessage::PARAMETER_REPLY_DUMP) {
      storeId = ParameterMessage::getStoreId(&message);
    }
    if (storeId != INVALID_STORE_ID) {
      const uint8_t* data = nullptr;
      size_t size = 0;
      if (ipcStore.readData(storeId, &data, &size) == RESULT_OK) {
        // The bytes are copied because the pointer leads into the store, whose element is deleted
        // next, even when the read failed.
        r.data.assign(data, data + size);
      }
      ipcStore.deleteData(storeId);
    }
    received.push_back(std::move(r));
  }
  return received;
}

bool DeviceHandlerRig::ipcStoreIsEmpty() { return storeIsEmpty(ipcStore); }

}  // namespace testsupport
