#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "bench/support/BenchPairs.h"
#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/failure/DeviceHandlerFailureIsolation.h"
#include "framework/fdir/health/HealthHelper.h"
#include "framework/fdir/health/HealthTable.h"
#include "framework/fdir/modes/HasModesIF.h"

namespace {

constexpr ObjectId OWNER_ID = 0x44FB0001;

// The event manager prints every event; its lines go to /dev/null while the loop runs, so the
// cost of formatting them stays in the figure but the terminal stays readable.
class StdoutToNull {
 public:
  StdoutToNull() {
    std::fflush(stdout);
    saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~StdoutToNull() {
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }

 private:
  int saved = -1;
};

class Owner : public SystemObject, public HasHealthIF {
 public:
  explicit Owner(ObjectId id) : SystemObject(id), health(this, id) {}
  QueueId getCommandQueueId() const override { return NO_QUEUE; }
  ReturnCode setHealthState(HealthState state) override { return health.applyHealth(state); }
  HealthState getHealthState() override { return health.getHealth(); }
  HealthHelper health;
};

// The raw limit: the same messages sent to and received from one queue, twice per event
// (into the manager's queue, on to the listener's), without filter or judgement.
void BM_FdirEvents_BareQueues(benchmark::State& state) {
  MessageQueueIF* first =
      QueueFactory::singleton()->newMessageQueue(10, EventMessage::EVENT_MESSAGE_SIZE);
  MessageQueueIF* second =
      QueueFactory::singleton()->newMessageQueue(10, EventMessage::EVENT_MESSAGE_SIZE);
  EventMessage message(HasModesIF::MODE_INFO, OWNER_ID, 1, 0);
  EventMessage received;
  uint64_t handled = 0;
  for (auto _ : state) {
    first->sendFrom(first->getQueueId(), &message, second->getQueueId());
    first->receiveMessage(&received);
    second->sendFrom(second->getQueueId(), &received, first->getQueueId());
    second->receiveMessage(&received);
    handled += received.readParameter1();
  }
  if (handled != static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("messages lost");
  }
  QueueFactory::singleton()->destroyMessageQueue(first);
  QueueFactory::singleton()->destroyMessageQueue(second);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FdirEvents_BareQueues);

// An event about the owner reported by another object: into the event manager, filtered and
// forwarded to the failure isolation's queue, received and judged there.
void BM_FdirEvents_ThroughManagerIntoIsolation(benchmark::State& state) {
  EventManagerIF::resetEventQueueCache();
  HealthTable table(objects::HEALTH_TABLE);
  EventManager manager(objects::EVENT_MANAGER);
  Owner owner(OWNER_ID);
  owner.health.initialize();
  DeviceHandlerFailureIsolation fdir(OWNER_ID, NO_OBJECT);
  if (fdir.initialize() != RESULT_OK) {
    state.SkipWithError("initialize failed");
    return;
  }
  MessageQueueIF* reporter =
      QueueFactory::singleton()->newMessageQueue(10, EventMessage::EVENT_MESSAGE_SIZE);
  EventMessage message(HasModesIF::MODE_INFO, OWNER_ID, 1, 0);
  StdoutToNull quiet;
  for (auto _ : state) {
    EventManagerIF::triggerEvent(&message, reporter->getQueueId());
    manager.performOperation(0);
    fdir.processEventQueue();
  }
  if (fdir.getFdirState() != DeviceHandlerFailureIsolation::FDIR_IDLE) {
    state.SkipWithError("unexpected reaction");
  }
  QueueFactory::singleton()->destroyMessageQueue(reporter);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FdirEvents_ThroughManagerIntoIsolation);

RUZA_BENCH_PAIR("BM_FdirEvents_ThroughManagerIntoIsolation", "BM_FdirEvents_BareQueues");

}  // namespace
