#pragma once

#include <map>

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/ipc/MutexIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/storagemanager/LocalPool.h"
#include "framework/fdir/events/EventMatchTree.h"

// The central receiver of every event: prints each one and forwards a copy to every listener
// whose filter accepts it.
class EventManager : public EventManagerIF, public ExecutableObjectIF, public SystemObject {
 public:
  static constexpr uint32_t QUEUE_DEPTH = 80;
  // Element counts of the filter pool's sub-pools: element records, event id range matchers,
  // reporter range matchers.
  static constexpr uint16_t RECORD_ELEMENTS = 240;
  static constexpr uint16_t ID_MATCHER_ELEMENTS = 120;
  static constexpr uint16_t REPORTER_MATCHER_ELEMENTS = 120;

  // The filter pool's sub-pools, with the element sizes of this machine: the records are made
  // of pointers and vtables, so their sizes differ between the 32-bit board and a 64-bit host.
  static PoolConfiguration filterPoolConfiguration();

  explicit EventManager(ObjectId objectId);
  ~EventManager() override;

  EventManager(const EventManager&) = delete;
  EventManager& operator=(const EventManager&) = delete;

  QueueId getEventQueueId() const override;
  ReturnCode addListener(QueueId listener, bool selectionInverted = false) override;
  ReturnCode listenToRange(QueueId listener, EventId idFrom = 0, EventId idTo = 0,
                           bool idInverted = false, ObjectId reporterFrom = 0,
                           ObjectId reporterTo = 0, bool reporterInverted = false) override;
  ReturnCode stopListeningToRange(QueueId listener, EventId idFrom = 0, EventId idTo = 0,
                                  bool idInverted = false, ObjectId reporterFrom = 0,
                                  ObjectId reporterTo = 0, bool reporterInverted = false) override;

  // Drains the event queue: prints and forwards every waiting event.
  ReturnCode performOperation(uint8_t operationCode) override;

 protected:
  void logEvent(EventMessage* message);
  void notifyListeners(EventMessage* message);

 private:
  MessageQueueIF* eventQueue = nullptr;
  std::map<QueueId, EventMatchTree> listeners;
  MutexIF* mutex = nullptr;
  // Filter operations wait this long for the registry; forwarding waits without limit, since
  // the registry is only ever held for short tree operations and no event may be dropped.
  static constexpr uint32_t FILTER_LOCK_TIMEOUT_MS = 20;
  LocalPool filterPool;
};
