/*
 * Collects error hits from other tasks and turns them into running totals in the local data pool.
 * The report functions bump atomic counters; performOperation swaps each counter back to 0, adds
 * the taken values to the dataset and then lets the pool manager do its housekeeping cycle. The
 * queue made in the constructor reaches the pool manager only in initialize, and the pool entries
 * are set up from initializeInTaskContext, so these calls must come in that order before the first
 * performOperation.
 */
#include "framework/datapool/internalerror/InternalErrorReporter.h"

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/datapool/PoolReadHelper.h"

InternalErrorReporter::InternalErrorReporter(ObjectId objectId, uint32_t messageQueueDepth)
    : SystemObject(objectId),
      poolManager(this, nullptr),
      internalErrorSid(objectId, InternalErrorDataset::ERROR_SET_ID),
      internalErrorDataset(this) {
  mutex = MutexFactory::singleton()->newMutex();
  commandQueue = QueueFactory::singleton()->newMessageQueue(messageQueueDepth);
}

InternalErrorReporter::~InternalErrorReporter() {
  QueueFactory::singleton()->destroyMessageQueue(commandQueue);
  MutexFactory::singleton()->destroyMutex(mutex);
}

ReturnCode InternalErrorReporter::initialize() {
  ReturnCode result = poolManager.initialize(commandQueue);
  if (result != RESULT_OK) {
    return result;
  }
  return SystemObject::initialize();
}

// Runs in the task context because the collection interval is derived from the owning task's
// period, which reads as 0 until setOwningTask has been called.
ReturnCode InternalErrorReporter::initializeInTaskContext() {
  return poolManager.initializeHousekeepingPoolEntriesOnce(
      LocalDataPoolManager::NON_DIAG_INTERVAL_FACTOR);
}

QueueId InternalErrorReporter::getCommandQueueId() const {
  return commandQueue != nullptr ? commandQueue->getQueueId() : NO_QUEUE;
}

uint32_t InternalErrorReporter::getTaskPeriodMs() const {
  return owningTask != nullptr ? owningTask->getPeriodInMs() : 0;
}

LocalPoolDataSetBase* InternalErrorReporter::getDataSetHandle(Sid sid) {
  // Only its own set: any other id must be answered as unknown, not with this set's data.
  return sid == internalErrorSid ? &internalErrorDataset : nullptr;
}

ReturnCode InternalErrorReporter::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                             LocalDataPoolManager& manager) {
  // The map stores pointers to the reporter's own entries, so they must live as long as the pool
  // is in use; emplace leaves an id that is already present unchanged.
  localDataPoolMap.emplace(InternalErrorDataset::TM_HITS, &tmHitsEntry);
  localDataPoolMap.emplace(InternalErrorDataset::QUEUE_HITS, &queueHitsEntry);
  localDataPoolMap.emplace(InternalErrorDataset::STORE_HITS, &storeHitsEntry);
  HkSubscriptionParams params;
  params.sid = internalErrorSid;
  params.enableReporting = false;
  // Dividing as float keeps the fraction: a 400 ms task gives an interval of 0.4 s, one task
  // period.
  params.collectionIntervalSeconds = static_cast<float>(getTaskPeriodMs()) / 1000.0f;
  params.isDiagnostics = true;
  manager.subscribePeriodicDiagReport(params);
  internalErrorDataset.setDataValid(true, true);
  return RESULT_OK;
}

void InternalErrorReporter::increment(std::atomic<uint32_t>& counter) {
  // Counting never fails: a hit whose lock wait runs out (a holder preempted on a loaded
  // machine) is still counted, and the atomic counter keeps that count free of races.
  const bool locked = mutex != nullptr && mutex->lock(timeoutType, timeoutMs) == RESULT_OK;
  counter.fetch_add(1, std::memory_order_relaxed);
  if (locked) {
    mutex->unlock();
  }
}

uint32_t InternalErrorReporter::takeAndReset(std::atomic<uint32_t>& counter) {
  const bool locked = mutex != nullptr && mutex->lock(timeoutType, timeoutMs) == RESULT_OK;
  // Reading and zeroing in one atomic step loses no hit even without the lock: with 3 counted it
  // returns 3, and a hit right after it leaves 1 for the next cycle.
  const uint32_t value = counter.exchange(0, std::memory_order_relaxed);
  if (locked) {
    mutex->unlock();
  }
  return value;
}

void InternalErrorReporter::reportQueueSendFailure() { increment(queueHits); }

void InternalErrorReporter::reportLostTm() { increment(tmHits); }

void InternalErrorReporter::reportStoreFull() { increment(storeHits); }

ReturnCode InternalErrorReporter::performOperation(uint8_t) {
  CommandMessage message;
  if (commandQueue != nullptr && commandQueue->receiveMessage(&message) == RESULT_OK &&
      poolManager.handleHousekeepingMessage(&message) != RESULT_OK) {
    // Nobody else here takes messages: free the store element one may carry.
    message.clearCommand();
  }

  uint32_t newQueueHits = takeAndReset(queueHits);
  uint32_t newTmHits = takeAndReset(tmHits);
  uint32_t newStoreHits = takeAndReset(storeHits);
  const bool anyHits = newQueueHits != 0 || newTmHits != 0 || newStoreHits != 0;

  if (diagnosticPrintout && anyHits) {
    debugStream << "InternalErrorReporter::performOperation: Errors "
                << "occured: Queue | TM | Store : " << newQueueHits << " | " << newTmHits << " | "
                << newStoreHits << std::endl;
  }

  {
    PoolReadHelper readHelper(&internalErrorDataset);
    if (readHelper.getReadResult() == RESULT_OK) {
      // The counters hold just the hits since the last take while the set holds totals, hence the
      // addition: a total of 10 and 3 new hits give 13.
      internalErrorDataset.tmHits.value += newTmHits;
      internalErrorDataset.queueHits.value += newQueueHits;
      internalErrorDataset.storeHits.value += newStoreHits;
      internalErrorDataset.setDataValid(true, true);
      if (anyHits) {
        internalErrorDataset.markChanged(true);
      }
    }
  }

  // The block above has ended by now and the read helper with it, so the cycle does not run inside
  // the dataset's read pass.
  poolManager.runHousekeepingCycle();
  return RESULT_OK;
}
