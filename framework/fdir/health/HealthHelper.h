#pragma once

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/objectmanager/SystemObjectIF.h"
#include "framework/fdir/health/HasHealthIF.h"
#include "framework/fdir/health/HealthTableIF.h"

// The health part of an object: registers the owner in the health table, answers health
// commands and tells the owner's parent of every change. Runs in the owner's task.
class HealthHelper {
 public:
  // Throws std::invalid_argument for a null owner.
  HealthHelper(HasHealthIF* owner, ObjectId objectId);
  // Removes the owner's entry from the table.
  virtual ~HealthHelper();

  HealthHelper(const HealthHelper&) = delete;
  HealthHelper& operator=(const HealthHelper&) = delete;

  // Finds the table and the owner and registers the owner with HEALTH_OK. OBJECT_MISSING
  // without table or owner; RESULT_FAILED when the owner is registered already.
  ReturnCode initialize();
  ReturnCode initialize(QueueId parentQueue);
  void setParentQueue(QueueId parentQueue);

  HealthState getHealth();
  // Raises HEALTH_INFO (new, previous) in every case; a change is written to the table and
  // reported to the parent. HEALTH_STATE_REJECTED for an unknown state, OBJECT_MISSING before
  // a successful initialize; nothing changes then.
  ReturnCode applyHealth(HealthState health);
  ReturnCode handleHealthCommand(CommandMessage* message);
  // RESULT_OK when the message was a health command it took, RESULT_FAILED otherwise.
  ReturnCode dispatchHealthMessage(CommandMessage* message);
  void informParent(HealthState health, HealthState previous);

 private:
  HealthTableIF* healthTable = nullptr;
  EventReportingProxyIF* eventReporter = nullptr;
  ObjectId objectId;
  QueueId parentQueue = NO_QUEUE;
  HasHealthIF* owner;
  // Set once registerHealth took the owner: only then is the entry the helper's to remove.
  bool registered = false;

  void announce(HealthState health, HealthState previous);
};
