/*
 * Declares an object that other tasks may call at any time to count errors and that its own task
 * runs once per period to publish them. Three layers hold the numbers: atomic counters for hits
 * not yet taken, dataset variables as working copies and pool entries as the stored values. Only
 * the counters are touched by the report functions; the other two belong to the periodic call and
 * the pool manager.
 */
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/ipc/MutexIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/tasks/PeriodicTaskIF.h"
#include "framework/datapool/HasLocalDataPoolIF.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/datapool/internalerror/InternalErrorDataset.h"

// Counts failed queue sends, lost telemetry and full stores from any task; once per period it
// takes the counts, prints them when there were any, adds them to its diagnostic set and serves
// its housekeeping subscriptions.
class InternalErrorReporter : public SystemObject,
                              public ExecutableObjectIF,
                              public InternalErrorReporterIF,
                              public HasLocalDataPoolIF {
 public:
  InternalErrorReporter(ObjectId objectId, uint32_t messageQueueDepth = 5);
  ~InternalErrorReporter() override;

  ReturnCode initialize() override;
  ReturnCode initializeInTaskContext() override;
  ReturnCode performOperation(uint8_t operationCode) override;
  // The task is not owned; its period feeds getTaskPeriodMs.
  void setOwningTask(PeriodicTaskIF* task) override { owningTask = task; }

  void reportQueueSendFailure() override;
  void reportLostTm() override;
  void reportStoreFull() override;

  ObjectId getOwnerId() const override { return getIdentifier(); }
  QueueId getCommandQueueId() const override;
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& poolManager) override;
  uint32_t getTaskPeriodMs() const override;
  LocalDataPoolManager* getPoolManager() override { return &poolManager; }
  // The reporter has one set; it answers for every Sid.
  LocalPoolDataSetBase* getDataSetHandle(Sid sid) override;

  void setDiagnosticPrintout(bool enable) { diagnosticPrintout = enable; }

 private:
  void increment(std::atomic<uint32_t>& counter);
  uint32_t takeAndReset(std::atomic<uint32_t>& counter);

  MessageQueueIF* commandQueue = nullptr;
  // Constructed before internalErrorDataset, whose constructor receives this object as pool owner;
  // the order comes from the declarations, not from the initialiser list.
  LocalDataPoolManager poolManager;
  PeriodicTaskIF* owningTask = nullptr;
  MutexIF* mutex = nullptr;
  LockWaitMode timeoutType = LockWaitMode::WAIT_TIMEOUT;
  // Limits in milliseconds how long a reporting task waits for the counter lock; when the wait
  // runs out, the count goes on without it.
  uint32_t timeoutMs = 20;
  Sid internalErrorSid;
  InternalErrorDataset internalErrorDataset;
  bool diagnosticPrintout = true;
  // Same names as the dataset's variables but a different meaning: hits since the last period, not
  // totals.
  std::atomic<uint32_t> queueHits{0};
  std::atomic<uint32_t> tmHits{0};
  std::atomic<uint32_t> storeHits{0};
  PoolEntry<uint32_t> tmHitsEntry{{0}};
  PoolEntry<uint32_t> queueHitsEntry{{0}};
  PoolEntry<uint32_t> storeHitsEntry{{0}};
};
