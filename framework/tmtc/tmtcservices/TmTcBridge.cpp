/*
 * Takes telemetry store ids from a queue and either sends the packets at once through sendTm or
 * keeps their ids in a FIFO while the link is down or the cycle's limit is reached. initialize has
 * to succeed before the first cycle, because it finds the stores and creates the FIFO. The FIFO,
 * the counts per sub-pool and firstInFlight belong together and are not locked here: a subclass
 * that shares them with another thread, as TcpTmTcBridge does, must hold its own mutex around
 * their use.
 */
#include "framework/tmtc/tmtcservices/TmTcBridge.h"

#include <algorithm>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

TmTcBridge::TmTcBridge(ObjectId objectId, ObjectId tcDestination, ObjectId tmStoreId,
                       ObjectId tcStoreId)
    : SystemObject(objectId),
      tmStoreId(tmStoreId),
      tcStoreId(tcStoreId),
      tcDestination(tcDestination) {
  tmTcReceptionQueue = QueueFactory::singleton()->newMessageQueue(TMTC_RECEPTION_QUEUE_DEPTH);
}

TmTcBridge::~TmTcBridge() { QueueFactory::singleton()->destroyMessageQueue(tmTcReceptionQueue); }

// Call this before initialize, which sizes the FIFO only once. A limit of 0 is accepted and means
// no FIFO, so storeDownlinkData then fails.
ReturnCode TmTcBridge::setMaxNumberOfPacketsStored(uint32_t maxNumberOfPacketsStored) {
  if (maxNumberOfPacketsStored <= MAX_DOWNLINK_PACKETS_STORED) {
    this->maxNumberOfPacketsStored = maxNumberOfPacketsStored;
    return RESULT_OK;
  }
  warningStream << "TmTcBridge::setMaxNumberOfPacketsStored: Number of "
                << "packets stored exceeds limits. "
                << "Keeping default value." << std::endl;
  return RESULT_FAILED;
}

ReturnCode TmTcBridge::initialize() {
  ObjectManager* manager = ObjectManager::singleton();
  tcStore = manager->findObjectAs<StorageManagerIF>(tcStoreId);
  if (tcStore == nullptr) {
    errorStream << "TmTcBridge::initialize: TC store invalid. Make sure"
                << "it is created and set up properly." << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  tmStore = manager->findObjectAs<StorageManagerIF>(tmStoreId);
  if (tmStore == nullptr) {
    errorStream << "TmTcBridge::initialize: TM store invalid. Make sure"
                << "it is created and set up properly." << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  auto* tcDistributor = manager->findObjectAs<AcceptsTelecommandsIF>(tcDestination);
  if (tcDistributor == nullptr) {
    errorStream << "TmTcBridge::initialize: TC Distributor invalid" << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  // The reporter is optional: it is checked before each use, and without it losses are just not
  // counted.
  errorReporter = manager->findObjectAs<InternalErrorReporterIF>(objects::INTERNAL_ERROR_REPORTER);
  if (tmFifo == nullptr && maxNumberOfPacketsStored > 0) {
    // The FIFO is given this vector's memory, so the vector must not be resized while the FIFO
    // exists.
    fifoStorage.assign(maxNumberOfPacketsStored, INVALID_STORE_ID);
    tmFifo = std::make_unique<FIFOBase<StoreId>>(fifoStorage.data(), maxNumberOfPacketsStored);
  }
  // The default target also serves as the record of the distributor's queue, which getTcQueueId
  // reads back.
  tmTcReceptionQueue->setDefaultTarget(tcDistributor->getTcQueueId());
  return RESULT_OK;
}

ReturnCode TmTcBridge::performOperation(uint8_t operationCode) {
  (void)operationCode;
  ReturnCode result = handleTc();
  if (result != RESULT_OK) {
    debugStream << "TmTcBridge::performOperation: "
                << "Error handling TCs" << std::endl;
  }
  result = handleTm();
  if (result != RESULT_OK) {
    debugStream << "TmTcBridge::performOperation: "
                << "Error handling TMs" << std::endl;
  }
  return result;
}

ReturnCode TmTcBridge::handleTc() { return RESULT_OK; }

// New arrivals and stored packets share one limit per cycle, and the new ones come first. With a
// limit of 10 and 7 packets sent from the queue, at most 3 stored ones follow. The counter is
// reset at the end, ready for the next cycle.
ReturnCode TmTcBridge::handleTm() {
  ReturnCode status = RESULT_OK;
  ReturnCode result = handleTmQueue();
  if (result != RESULT_OK) {
    errorStream << "TmTcBridge::handleTm: Error handling TM queue with error code 0x" << std::hex
                << result << std::dec << "!" << std::endl;
    status = result;
  }
  if (tmStored && communicationLinkUp && packetSentCounter < sentPacketsPerCycle) {
    result = handleStoredTm();
    if (result != RESULT_OK) {
      errorStream << "TmTcBridge::handleTm: Error handling stored TMs!" << std::endl;
      status = result;
    }
  }
  packetSentCounter = 0;
  return status;
}

// Empties the whole queue even after errors: the loop's step overwrites result with the next
// receive, so a failed read or send does not stop it. status keeps the last error for the caller.
ReturnCode TmTcBridge::handleTmQueue() {
  TmTcMessage message;
  const uint8_t* data = nullptr;
  size_t size = 0;
  ReturnCode status = RESULT_OK;
  for (ReturnCode result = tmTcReceptionQueue->receiveMessage(&message); result == RESULT_OK;
       result = tmTcReceptionQueue->receiveMessage(&message)) {
    if (!communicationLinkUp || packetSentCounter >= sentPacketsPerCycle) {
      ReturnCode stored = storeDownlinkData(&message);
      if (stored != RESULT_OK) {
        status = stored;
      }
      continue;
    }
    result = tmStore->readData(message.getStoreId(), &data, &size);
    if (result != RESULT_OK) {
      status = result;
      continue;
    }
    result = sendTm(data, size);
    if (result != RESULT_OK) {
      status = result;
    } else {
      tmStore->deleteData(message.getStoreId());
      packetSentCounter++;
    }
  }
  return status;
}

// Each stored packet gets one try. Its id leaves the FIFO before the send and its element is
// deleted whatever the outcome. A failed send uses up part of the cycle's limit, a failed read
// does not.
ReturnCode TmTcBridge::handleStoredTm() {
  ReturnCode status = RESULT_OK;
  if (tmFifo == nullptr) {
    return RESULT_FAILED;
  }
  while (!tmFifo->empty() && packetSentCounter < sentPacketsPerCycle) {
    StoreId storeId = INVALID_STORE_ID;
    tmFifo->peek(&storeId);
    removeFirst();
    const uint8_t* data = nullptr;
    size_t size = 0;
    ReturnCode result = tmStore->readData(storeId, &data, &size);
    if (result != RESULT_OK) {
      status = result;
    } else {
      result = sendTm(data, size);
      if (result != RESULT_OK) {
        errorStream << "TMTC Bridge: Could not send stored downlink data" << std::endl;
        status = result;
      }
      packetSentCounter++;
    }
    tmStore->deleteData(storeId);
    if (tmFifo->empty()) {
      tmStored = false;
    }
  }
  return status;
}

// RESULT_OK means the id has been dealt with, by storing it or by dropping a packet and counting
// the loss. On failure the element is still in the store and remains the caller's to free.
ReturnCode TmTcBridge::storeDownlinkData(TmTcMessage* message) {
  if (tmFifo == nullptr) {
    return RESULT_FAILED;
  }
  const StoreId id = message->getStoreId();
  const uint16_t subPool = storeid::subPool(id);
  // A sub-pool may hold only its share of the FIFO's ids, so that waiting telemetry cannot use up
  // all its elements. Before fitToStore the limits are empty and only a full FIFO counts.
  const bool shareTaken =
      subPool < subPoolLimit.size() && subPoolStored[subPool] >= subPoolLimit[subPool];
  if (shareTaken || tmFifo->full()) {
    if (warningLatch) {
      warningStream << "TmTcBridge::storeDownlinkData: TM downlink max. number "
                    << "of stored packet IDs reached!" << std::endl;
      warningLatch = false;
    }
    if (!overwriteOld) {
      return RESULT_FAILED;
    }
    // The warning is printed once; every packet dropped after it is still counted.
    if (!dropOldest(shareTaken ? subPool : -1)) {
      // Only the packet being sent is older: the new one is the one lost.
      tmStore->deleteData(id);
      if (errorReporter != nullptr) {
        errorReporter->reportLostTm();
      }
      // The new packet's element is already freed, so the caller must not delete it again.
      return RESULT_OK;
    }
  }
  tmFifo->insert(id);
  countStored(id, 1);
  tmStored = true;
  return RESULT_OK;
}

// Drops the oldest id of the given sub-pool, or of any when subPool is negative, but never the one
// being sent. With A, B, C stored and A in flight, A goes round to the back, B is dropped and C
// follows, leaving A, C. Returns false when nothing could be dropped, with the order unchanged.
bool TmTcBridge::dropOldest(int subPool) {
  const uint32_t size = tmFifo->size();
  const uint32_t first = firstInFlight ? 1 : 0;
  uint32_t victim = size;
  // Rotates the ring once, leaving out the victim: the order of the others stays.
  for (uint32_t i = 0; i < size; i++) {
    StoreId id = INVALID_STORE_ID;
    tmFifo->retrieve(&id);
    if (victim == size && i >= first && (subPool < 0 || storeid::subPool(id) == subPool)) {
      victim = i;
      countStored(id, -1);
      tmStore->deleteData(id);
      if (errorReporter != nullptr) {
        errorReporter->reportLostTm();
      }
      continue;
    }
    tmFifo->insert(id);
  }
  return victim != size;
}

// Takes an id out together with its count; retrieving it directly would leave its sub-pool's share
// looking fuller than it is.
void TmTcBridge::removeFirst() {
  StoreId id = INVALID_STORE_ID;
  if (tmFifo != nullptr && tmFifo->retrieve(&id) == RESULT_OK) {
    countStored(id, -1);
  }
}

void TmTcBridge::countStored(StoreId id, int change) {
  const uint16_t subPool = storeid::subPool(id);
  // Ids of sub-pools that fitToStore did not set up are not counted, and so never limited.
  if (subPool < subPoolStored.size()) {
    subPoolStored[subPool] = static_cast<uint32_t>(static_cast<int>(subPoolStored[subPool]) + change);
  }
}

// Call this while the FIFO is empty, because the counts restart at 0 and a later removal would
// take them below that.
void TmTcBridge::fitToStore(const PoolConfiguration& tmStoreConfig) {
  subPoolLimit.clear();
  for (const PoolConfiguration::SubPool& pool : tmStoreConfig) {
    // Half the elements, rounded down but at least 1: a pool of 5 may have 2 waiting, a pool of 1
    // may have 1.
    subPoolLimit.push_back(std::max<uint32_t>(1, pool.numberOfElements / 2));
  }
  subPoolStored.assign(subPoolLimit.size(), 0);
}

QueueId TmTcBridge::getReportReceptionQueue(uint8_t virtualChannel) {
  (void)virtualChannel;
  return tmTcReceptionQueue->getQueueId();
}

// Meaningful only after initialize has set the target.
QueueId TmTcBridge::getTcQueueId() const { return tmTcReceptionQueue->getDefaultTarget(); }

void TmTcBridge::registerCommConnect() { communicationLinkUp = true; }

void TmTcBridge::registerCommDisconnect() { communicationLinkUp = false; }

uint32_t TmTcBridge::storedPacketCount() const { return tmFifo != nullptr ? tmFifo->size() : 0; }
