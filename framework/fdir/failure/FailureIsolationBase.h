#pragma once

#include <cstdint>

#include "framework/core/events/Event.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/objectmanager/ObjectId.h"
#include "framework/fdir/failure/ConfirmsFailuresIF.h"
#include "framework/fdir/health/HasHealthIF.h"
#include "framework/fdir/parameters/HasParametersIF.h"

// The failure isolation of one owner: its event queue and subscription at the event manager,
// the routing of the events about the owner, and the dialogue with a parent that may take a
// failure as its own. Not a system object: the owner builds it, initialises it from its own
// initialisation, hands it every event it raises and drains its queue once per cycle. Every
// operation runs in the owner's task; other tasks reach it only through the event queue.
class FailureIsolationBase : public ConfirmsFailuresIF, public HasParametersIF {
 public:
  FailureIsolationBase(ObjectId owner, ObjectId parent, uint32_t eventQueueDepth,
                       uint8_t parameterDomainBase);
  // Ends the subscription for the owner's events and deletes the event queue.
  ~FailureIsolationBase() override;

  FailureIsolationBase(const FailureIsolationBase&) = delete;
  FailureIsolationBase& operator=(const FailureIsolationBase&) = delete;

  QueueId getFailureQueueId() override;
  // Subscribes at the event manager and finds owner and parent. A failure after the listener
  // was added keeps the subscription as far as it got.
  virtual ReturnCode initialize();
  // Every event the owner raises enters here: reported to the event manager, then judged.
  virtual void raiseEvent(Event event, uint32_t parameter1, uint32_t parameter2);
  // Drains the event queue, then ages the fault counters (also when nothing arrived).
  void processEventQueue();
  // Confirmation queries that could not be sent to the parent (its queue full or gone).
  uint32_t getUndeliveredQueries() const { return undeliveredQueries; }

 protected:
  MessageQueueIF* eventQueue = nullptr;
  ObjectId ownerId;
  HasHealthIF* owner = nullptr;
  ObjectId parentId;
  uint32_t undeliveredQueries = 0;
  // The parameter domain the next fault counter of a derived class takes.
  uint8_t parameterDomainBase;

  // RESULT_OK when the event was taken, RESULT_FAILED when not.
  virtual ReturnCode onOwnerEvent(EventMessage* event) = 0;
  // The parent answered that the failure is the child's.
  virtual void onFaultConfirmed(EventMessage* event);
  // The parent took the failure.
  virtual void onParentTookFault(EventMessage* event);
  virtual ReturnCode judgeChildFault(EventMessage* event);
  virtual void ageFaultCounters() = 0;
  // Runs once per owner cycle after the queue and the counters: work of a derived class that
  // must not run inside the owner's own code (raiseEvent is called from there).
  virtual void performCycleHook() {}

  // Sends the event as a confirmation query to the receiver, or with NO_QUEUE to the parent.
  // RESULT_FAILED without a parent; otherwise the send's code.
  ReturnCode askParentToConfirm(EventMessage* event, QueueId receiver = NO_QUEUE);
  // Reports an event of the owner without filter and without judging it.
  void sendEventToManager(Event event, uint32_t parameter1, uint32_t parameter2);
  // Does nothing while the owner is unknown.
  void setOwnerHealth(HealthState health);
  void answerConfirmQuery(EventMessage* event);

  bool ownerIsExternallyControlled();
  void sendToManager(EventMessage* message);
};
