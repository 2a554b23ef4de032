#pragma once

#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/fdir/health/HasHealthIF.h"
#include "framework/fdir/health/HealthHelper.h"

// A health for things that are not device handlers.
class HealthDevice : public SystemObject, public ExecutableObjectIF, public HasHealthIF {
 public:
  static constexpr uint32_t COMMAND_QUEUE_DEPTH = 3;

  HealthDevice(ObjectId objectId, QueueId parentQueue);
  ~HealthDevice() override;

  HealthDevice(const HealthDevice&) = delete;
  HealthDevice& operator=(const HealthDevice&) = delete;

  ReturnCode initialize() override;
  // Takes at most one message; what the health helper does not take is cleared and dropped.
  ReturnCode performOperation(uint8_t operationCode) override;

  QueueId getCommandQueueId() const override;
  ReturnCode setHealthState(HealthState health) override;
  HealthState getHealthState() override;
  QueueId getParentQueue() const { return parentQueue; }

 protected:
  int8_t lastHealth = HEALTH_OK;
  QueueId parentQueue;
  MessageQueueIF* commandQueue = nullptr;
  HealthHelper healthHelper;
};
