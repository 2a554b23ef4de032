/*
 * Passes telemetry packets from one receiving queue to the downlink and, if a storage destination
 * is set, a copy to storage. initialize has to find the store and the queue targets first. Each
 * cycle performOperation drains the queue: handlePacket stamps a packet in the store with its
 * sequence count and checksum, then deliver sends it. If the downlink queue is full, downlinkFull
 * makes performOperation hold the message and retry it in the next cycle before taking new ones.
 */
#include "mission/tmtc/TmFunnel.h"

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/tmtc/packets/pus/PusTmReader.h"

// Static, so all funnels share both destinations. They have to be set before initialize, which
// looks the objects up; NO_OBJECT for storage turns the copying off.
ObjectId TmFunnel::downlinkDestination = objects::TMTC_BRIDGE;
ObjectId TmFunnel::storageDestination = objects::NO_OBJECT;

TmFunnel::TmFunnel(ObjectId objectId, TimeReaderIF& timeReader, uint32_t messageDepth,
                   uint8_t reportReceptionVc)
    : SystemObject(objectId),
      timeReader(timeReader),
      messageDepth(messageDepth),
      reportReceptionVc(reportReceptionVc) {
  // Made here and not in initialize, so getReportReceptionQueue can give out the queue id as soon
  // as the object exists.
  tmQueue = QueueFactory::singleton()->newMessageQueue(messageDepth);
  storageQueue = QueueFactory::singleton()->newMessageQueue(messageDepth);
}

TmFunnel::~TmFunnel() {
  QueueFactory::singleton()->destroyMessageQueue(tmQueue);
  QueueFactory::singleton()->destroyMessageQueue(storageQueue);
}

QueueId TmFunnel::getReportReceptionQueue(uint8_t virtualChannel) {
  (void)virtualChannel;
  return tmQueue->getQueueId();
}

ReturnCode TmFunnel::performOperation(uint8_t operationCode) {
  (void)operationCode;
  // A packet the downlink could not take goes first, as it was counted; until then the
  // others wait in the funnel's queue.
  if (holding) {
    // Goes to deliver and not to handlePacket: the packet already carries its count and checksum,
    // and a second pass would use up another count.
    deliver(&heldMessage);
    if (downlinkFull) {
      return RESULT_OK;
    }
    holding = false;
  }
  TmTcMessage currentMessage;
  ReturnCode status = tmQueue->receiveMessage(&currentMessage);
  while (status == RESULT_OK) {
    status = handlePacket(&currentMessage);
    // Checked before the status, since a full queue also returns an error and would otherwise end
    // the loop without the message being kept.
    if (downlinkFull) {
      heldMessage = currentMessage;
      holding = true;
      return RESULT_OK;
    }
    if (status != RESULT_OK) {
      // Any other failure ends this cycle's work; messages still queued wait for the next call.
      break;
    }
    status = tmQueue->receiveMessage(&currentMessage);
  }
  return status == MessageQueueIF::QUEUE_EMPTY ? RESULT_OK : status;
}

ReturnCode TmFunnel::handlePacket(TmTcMessage* message) {
  uint8_t* packetData = nullptr;
  size_t size = 0;
  StoreId storeId = message->getStoreId();
  // The task runs the funnel also when its initialisation failed.
  if (tmStore == nullptr) {
    return RESULT_FAILED;
  }
  ReturnCode result = tmStore->accessData(storeId, &packetData, &size);
  if (result != RESULT_OK) {
    return result;
  }
  // Works directly on the store's memory, so the count and checksum written below are what deliver
  // later reads and sends.
  PusTmZeroCopyWriter packet(&timeReader, packetData, size);
  result = packet.parsePacket();
  if (result != RESULT_OK) {
    // Lost telemetry is never silent: it has no sequence count, so only this tells the ground.
    tmStore->deleteData(storeId);
    errorStream << "TmFunnel::handlePacket: Dropping unreadable packet, code 0x" << std::hex
                << result << std::dec << std::endl;
    if (errorReporter != nullptr) {
      errorReporter->reportLostTm();
    }
    return result;
  }
  uint16_t count = sourceSequenceCount;
  // The count has 14 bits: after 16383, 16384 & 0x3FFF gives 0. It advances only for packets that
  // could be parsed, so a dropped unreadable one leaves no gap.
  sourceSequenceCount = static_cast<uint16_t>((sourceSequenceCount + 1) & 0x3FFF);
  packet.setSequenceCount(count);
  // Comes last because the checksum covers the sequence count just written.
  packet.writeCrc();
  return deliver(message);
}

ReturnCode TmFunnel::deliver(TmTcMessage* message) {
  downlinkFull = false;
  StoreId storeId = message->getStoreId();
  const uint8_t* packetData = nullptr;
  size_t size = 0;
  ReturnCode result = tmStore->readData(storeId, &packetData, &size);
  if (result != RESULT_OK) {
    return result;
  }
  // A storage receiver gets a copy of its own: each receiver deletes what it was sent, so one
  // element must never go to two of them.
  StoreId storageCopy = INVALID_STORE_ID;
  if (storageDestination != objects::NO_OBJECT) {
    // The copy is made before the downlink send: afterwards the receiver may already have deleted
    // the element, and packetData would point at freed storage.
    ReturnCode copyResult = tmStore->storeData(&storageCopy, packetData, size, false);
    if (copyResult != RESULT_OK) {
      // A failed copy does not hold back the downlink; the invalid id marks it, and the error is
      // reported after the send.
      storageCopy = INVALID_STORE_ID;
    }
  }

  // A full downlink queue keeps the counted packet for the next cycle: no gap, nothing lost.
  result = tmQueue->sendFrom(tmQueue->getDefaultTarget(), message, tmQueue->getQueueId(), true);
  // The copy has no receiver yet. After a full queue the retry makes a new one, so keeping this
  // one would leak a store element with each attempt.
  if (result != RESULT_OK && storageCopy != INVALID_STORE_ID) {
    tmStore->deleteData(storageCopy);
  }
  if (result == MessageQueueIF::QUEUE_FULL) {
    // The original element stays in the store, because the held message still refers to it.
    downlinkFull = true;
    return result;
  }
  if (result != RESULT_OK) {
    // No receiver got the message, so the funnel has to free the element itself.
    tmStore->deleteData(storeId);
    errorStream << "TmFunnel::handlePacket: Error sending to downlink handler" << std::endl;
    if (errorReporter != nullptr) {
      errorReporter->reportLostTm();
    }
    return result;
  }
  if (storageDestination != objects::NO_OBJECT) {
    TmTcMessage storageMessage(storageCopy);
    result = storageCopy == INVALID_STORE_ID ? RESULT_FAILED
                                             : storageQueue->sendDefault(&storageMessage);
    if (result != RESULT_OK) {
      if (storageCopy != INVALID_STORE_ID) {
        // The storage queue did not take the copy, so no receiver will delete it.
        tmStore->deleteData(storageCopy);
      }
      errorStream << "TmFunnel::handlePacket: Error sending to storage handler" << std::endl;
      return result;
    }
  }
  return RESULT_OK;
}

ReturnCode TmFunnel::initialize() {
  ObjectManager* manager = ObjectManager::singleton();
  tmStore = manager->findObjectAs<StorageManagerIF>(objects::TM_STORE);
  if (tmStore == nullptr) {
    errorStream << "TmFunnel::initialize: TM store not set." << std::endl;
    errorStream << "Make sure the tm store is set up properly and implements StorageManagerIF"
                << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  auto* tmTarget = manager->findObjectAs<AcceptsTelemetryIF>(downlinkDestination);
  if (tmTarget == nullptr) {
    errorStream << "TmFunnel::initialize: Downlink Destination not set." << std::endl;
    errorStream << "Make sure the downlink destination object is set up properly and "
                   "implements AcceptsTelemetryIF"
                << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  tmQueue->setDefaultTarget(tmTarget->getReportReceptionQueue(reportReceptionVc));
  // May be null without failing the start-up; each use checks the pointer first.
  errorReporter = manager->findObjectAs<InternalErrorReporterIF>(objects::INTERNAL_ERROR_REPORTER);
  if (storageDestination != objects::NO_OBJECT) {
    auto* storageTarget = manager->findObjectAs<AcceptsTelemetryIF>(storageDestination);
    if (storageTarget != nullptr) {
      // Storage is asked for channel 0, whatever reportReceptionVc selects for the downlink.
      storageQueue->setDefaultTarget(storageTarget->getReportReceptionQueue(0));
    }
  }
  return RESULT_OK;
}
