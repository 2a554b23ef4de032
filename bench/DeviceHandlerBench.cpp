/*
 * Times one command and reply exchange with a scripted device, first through the communication
 * interface alone and then through a complete device handler. Both benchmarks attach the same kind
 * of device at the same address with the same scripted reply, so the difference is what the
 * handler adds. The handler must first be brought to normal mode by mode messages, and those
 * periods run before the timed loop. Neither loop checks single exchanges; a total compared after
 * the loop shows whether any was lost.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "bench/support/BenchPairs.h"
#include "bench/RunStores.h"
#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/fdir/action/ActionMessage.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/health/HealthTable.h"
#include "framework/fdir/modes/ModeMessage.h"
#include "sim/comif/SimComIF.h"
#include "tests/support/TestDeviceHandler.h"

namespace {

constexpr ObjectId HANDLER_ID = 0x44FB0101;
constexpr ObjectId COM_IF_ID = 0x49FB0001;
constexpr uint32_t ADDRESS = 3;

// The raw limit: the four interface calls of one exchange, with the same device and reply.
void BM_DeviceExchange_BareInterface(benchmark::State& state) {
  SimComIF comIF(COM_IF_ID);
  ScriptedDevice device;
  device.onCommand({testdevice::CMD_READ}, {testdevice::valueFrame(42)});
  comIF.attach(ADDRESS, &device);
  SimCookie cookie(ADDRESS);
  comIF.initializeInterface(&cookie);
  const uint8_t command[] = {testdevice::CMD_READ};
  size_t received = 0;
  for (auto _ : state) {
    comIF.sendMessage(&cookie, command, sizeof(command));
    comIF.getSendSuccess(&cookie);
    comIF.requestReceiveMessage(&cookie, 7);
    uint8_t* buffer = nullptr;
    size_t size = 0;
    comIF.readReceivedMessage(&cookie, &buffer, &size);
    received += size;
  }
  // Each reply has 7 bytes, so 100 iterations must add up to 700. A short or missing reply shows
  // up here without a check inside the timed loop.
  if (received != 7 * static_cast<size_t>(state.iterations())) {
    state.SkipWithError("replies lost");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DeviceExchange_BareInterface);

// One handler period in normal mode: build the command, send, check, request, read, find the
// reply, decode it into the dataset and complete the command; one exchange per period.
void BM_DeviceExchange_ThroughHandlerBase(benchmark::State& state) {
  ObjectId savedHk = LocalDataPoolManager::defaultHkDestination;
  LocalDataPoolManager::defaultHkDestination = NO_OBJECT;
  EventManagerIF::resetEventQueueCache();
  {
    runIpcStore();
    HealthTable table(objects::HEALTH_TABLE);
    EventManager manager(objects::EVENT_MANAGER);
    SimComIF comIF(COM_IF_ID);
    ScriptedDevice device;
    device.onCommand({testdevice::CMD_READ}, {testdevice::valueFrame(42)});
    comIF.attach(ADDRESS, &device);
    testdevice::TestDeviceHandler handler(HANDLER_ID, COM_IF_ID, new SimCookie(ADDRESS));
    handler.script.normalBuild = RESULT_OK;
    handler.script.normalId = testdevice::CMD_READ;
    if (handler.initialize() != RESULT_OK) {
      state.SkipWithError("initialize failed");
      return;
    }
    handler.initializeInTaskContext();
    MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(5);
    CommandMessage mode;
    // One period is five calls, steps 0 to 4 in rising order, as the handler spreads one exchange
    // over its steps.
    auto period = [&handler] {
      for (uint8_t step = 0; step <= 4; step++) {
        handler.performOperation(step);
      }
    };
    ModeMessage::fill(&mode, ModeMessage::MODE_CMD_SET, HasModesIF::MODE_ON, 0);
    commander->sendFrom(handler.getCommandQueueId(), &mode, commander->getQueueId());
    // Several periods let the handler finish the change to on before the normal mode command is
    // sent.
    for (int i = 0; i < 4; i++) {
      period();
    }
    ModeMessage::fill(&mode, ModeMessage::MODE_CMD_SET, HasModesIF::MODE_NORMAL, 0);
    commander->sendFrom(handler.getCommandQueueId(), &mode, commander->getQueueId());
    period();
    // Lets the manager work once on what the start-up left for it, outside the timed loop.
    manager.performOperation(0);
    // Commands sent during the start-up must not count. With 2 before the loop and 100 iterations,
    // the device must have seen 102 at the end.
    const size_t commandsBefore = device.commandsReceived().size();
    for (auto _ : state) {
      period();
    }
    if (handler.currentMode() != HasModesIF::MODE_NORMAL ||
        device.commandsReceived().size() - commandsBefore !=
            static_cast<size_t>(state.iterations())) {
      state.SkipWithError("exchanges lost");
    }
    QueueFactory::singleton()->destroyMessageQueue(commander);
  }
  LocalDataPoolManager::defaultHkDestination = savedHk;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DeviceExchange_ThroughHandlerBase);

RUZA_BENCH_PAIR("BM_DeviceExchange_ThroughHandlerBase", "BM_DeviceExchange_BareInterface");

}  // namespace
