#pragma once

#include <cstdint>

#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/datapool/AccessPoolManagerIF.h"
#include "framework/datapool/ProvidesDataPoolSubscriptionIF.h"
#include "framework/datapool/localPoolDefinitions.h"

class LocalDataPoolManager;
class LocalPoolDataSetBase;
class LocalPoolObjectBase;

// Implemented by every object that publishes data through a local data pool.
class HasLocalDataPoolIF {
 public:
  virtual ~HasLocalDataPoolIF() = default;

  virtual ObjectId getOwnerId() const = 0;
  virtual QueueId getCommandQueueId() const = 0;
  // Creates the owner's entries in the map and makes its subscriptions on the manager. Runs with
  // the pool lock held, so it must not read or commit pool variables or sets.
  virtual ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                LocalDataPoolManager& poolManager) = 0;
  virtual uint32_t getTaskPeriodMs() const = 0;

  // A subscribed set or variable of another object changed. Leaving *clearMessage true lets the
  // manager free the snapshot.
  virtual void handleChangedDataset(Sid sid, StoreId storeId = INVALID_STORE_ID,
                                    bool* clearMessage = nullptr);
  virtual void handleVariableChange(GlobalPoolId globalId, StoreId storeId = INVALID_STORE_ID,
                                    bool* clearMessage = nullptr);

  virtual ProvidesDataPoolSubscriptionIF* getSubscriptionHandle();
  virtual LocalDataPoolManager* getPoolManager() = 0;
  virtual AccessPoolManagerIF* getPoolAccessor();
  virtual LocalPoolDataSetBase* getDataSetHandle(Sid sid) = 0;
  virtual LocalPoolObjectBase* getPoolObjectHandle(LocalPoolId localPoolId);
};
