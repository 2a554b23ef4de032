/*
 * Passes telemetry packets to one channel of the encoder; the packets lie in the TM store and only
 * their ids travel through the queue. initialize has to find the store first, or performOperation
 * fails at once. While the link is down the queue is still drained and its packets are dropped and
 * counted, so it does not fill up with old telemetry.
 */
#include "mission/comms/VirtualChannel.h"

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/comms/PapbVcInterface.h"

VirtualChannel::VirtualChannel(uint8_t vcId, uint32_t tmQueueDepth, ObjectId ownerId)
    : vcId(vcId) {
  QueueArgs args{ownerId, nullptr};
  tmQueue = QueueFactory::singleton()->newMessageQueue(
      tmQueueDepth, MessageQueueMessage::MAX_MESSAGE_SIZE, &args);
}

VirtualChannel::~VirtualChannel() { QueueFactory::singleton()->destroyMessageQueue(tmQueue); }

ReturnCode VirtualChannel::initialize() {
  tmStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::TM_STORE);
  if (tmStore == nullptr) {
    errorStream << "VirtualChannel::initialize: Failed to get tm store" << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

// The channel number is ignored, since this object has a single queue.
QueueId VirtualChannel::getReportReceptionQueue(uint8_t /*virtualChannel*/) {
  return tmQueue == nullptr ? NO_QUEUE : tmQueue->getQueueId();
}

void VirtualChannel::setPtmeObject(PtmeIF* ptmeObj) {
  if (ptmeObj == nullptr) {
    warningStream << "VirtualChannel::setPtmeObject: Invalid ptme object" << std::endl;
    return;
  }
  ptme = ptmeObj;
}

void VirtualChannel::setLinkState(bool linkIsUp_) { linkIsUp = linkIsUp_; }

ReturnCode VirtualChannel::performOperation() {
  if (tmStore == nullptr || tmQueue == nullptr) {
    return RESULT_FAILED;
  }
  for (;;) {
    // A held packet goes before the queue, which keeps the order. The member is cleared at once
    // and set again only if the encoder is still busy.
    StoreId storeId = heldPacket;
    heldPacket = INVALID_STORE_ID;
    if (storeId == INVALID_STORE_ID) {
      TmTcMessage message;
      if (tmQueue->receiveMessage(&message) != RESULT_OK) {
        return RESULT_OK;
      }
      storeId = message.getStoreId();
    }
    // The accessor deletes the packet when it goes out of scope, unless it is kept.
    auto [readResult, accessor] = tmStore->readData(storeId);
    if (readResult != RESULT_OK) {
      warningStream << "VirtualChannel::performOperation: Failed to read data from TM store"
                    << std::endl;
      // Deleted by hand, so that a failed read does not leave the packet in the store.
      tmStore->deleteData(storeId);
      failures++;
      return readResult;
    }
    if (!linkIsUp) {
      linkDownDrops++;
      continue;
    }
    // Without an encoder the packet is lost and counted as a failure.
    ReturnCode result = ptme == nullptr
                            ? RESULT_FAILED
                            : ptme->writeToVc(vcId, accessor.getConstPointer(),
                                              accessor.getElementSize());
    if (result == PapbVcInterface::PAPB_BUSY) {
      // Nothing of it went out: it goes first next cycle.
      accessor.keepInStore();
      heldPacket = storeId;
      return result;
    }
    // The accessor deletes the packet on this return, and the rest of the queue waits for the next
    // call.
    if (result != RESULT_OK) {
      failures++;
      return result;
    }
  }
}
