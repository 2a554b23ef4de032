#pragma once

#include "framework/core/events/Event.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/messageQueueDefinitions.h"
#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/returnvalues/ReturnCode.h"

// The interface of the central event manager (object EVENT_MANAGER).
class EventManagerIF {
 public:
  static constexpr ReturnCode LISTENER_NOT_REGISTERED =
      makeReturnCode(ifid::EVENT_MANAGER_IF, 0x01);

  virtual ~EventManagerIF() = default;

  virtual QueueId getEventQueueId() const = 0;

  // Registers a listener queue with an empty filter: it then gets no event, or every event when
  // the selection is inverted. RESULT_FAILED for a queue already registered (its filter stays).
  virtual ReturnCode addListener(QueueId listener, bool selectionInverted = false) = 0;

  virtual ReturnCode listenToEvent(QueueId listener, EventId event) {
    return listenToRange(listener, event, 0, false, 0, 0, false);
  }
  // Every event of one reporter.
  virtual ReturnCode listenToReporter(QueueId listener, ObjectId reporter) {
    return listenToRange(listener, 0, 0, true, reporter, 0, false);
  }
  virtual ReturnCode stopListeningToReporter(QueueId listener, ObjectId reporter) {
    return stopListeningToRange(listener, 0, 0, true, reporter, 0, false);
  }
  // Adds the event ids idFrom..idTo (idFrom 0: every id but 0; idTo 0: idFrom alone), from the
  // reporters reporterFrom..reporterTo (reporterFrom 0: any reporter; reporterTo 0: reporterFrom
  // alone), each range optionally inverted. LISTENER_NOT_REGISTERED for an unknown listener,
  // otherwise the filter's result.
  virtual ReturnCode listenToRange(QueueId listener, EventId idFrom = 0, EventId idTo = 0,
                                   bool idInverted = false, ObjectId reporterFrom = 0,
                                   ObjectId reporterTo = 0, bool reporterInverted = false) = 0;
  // Removes what the same values added.
  virtual ReturnCode stopListeningToRange(QueueId listener, EventId idFrom = 0, EventId idTo = 0,
                                          bool idInverted = false, ObjectId reporterFrom = 0,
                                          ObjectId reporterTo = 0,
                                          bool reporterInverted = false) = 0;

  // Sends an event report to the event manager's queue. The queue id is looked up once and
  // then cached for the whole process; without an event manager the event is lost with a
  // warning and the next call looks again.
  static void triggerEvent(EventMessage* message, QueueId sentFrom = NO_QUEUE);

  // Forgets the cached queue id; for tests that build and tear down event managers.
  static void resetEventQueueCache();
};
