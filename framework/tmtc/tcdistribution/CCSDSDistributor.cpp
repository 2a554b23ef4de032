/*
 * Routes each stored telecommand to the queue registered for its APID. selectDestination reads the
 * element named by the current message, has the packet checked and then looks up the queue; an end
 * iterator means there is no destination. handleSendResult cleans up the same message's element
 * after a failure, so it relies on currentMessage being unchanged in between. initialize must run
 * first, because it supplies the store and, if none was given, the checker.
 */
#include "framework/tmtc/tcdistribution/CCSDSDistributor.h"

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

CCSDSDistributor::CCSDSDistributor(uint16_t defaultApid, ObjectId objectId,
                                   CcsdsPacketCheckIF* packetChecker)
    : TcDistributor(objectId), defaultApid(defaultApid), packetChecker(packetChecker) {}

ReturnCode CCSDSDistributor::initialize() {
  if (packetChecker == nullptr) {
    packetChecker = &defaultChecker;
  }
  tcStore = ObjectManager::singleton()->findObjectAs<StorageManagerIF>(objects::TC_STORE);
  if (tcStore == nullptr) {
    errorStream << "CCSDSDistributor::initialize: Could not initialize TC store!" << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

TcDistributor::TcMqMapIter CCSDSDistributor::selectDestination() {
  if (tcStore == nullptr || packetChecker == nullptr) {
    return queueMap.end();
  }
  const uint8_t* packet = nullptr;
  size_t size = 0;
  ReturnCode result = tcStore->readData(currentMessage.getStoreId(), &packet, &size);
  if (result != RESULT_OK || packet == nullptr) {
    errorStream << "CCSDSDistributor::selectDestination: Getting data from store failed!"
                << std::endl;
    return queueMap.end();
  }
  SpacePacketReader reader(packet, size);
  if (packetChecker->checkPacket(reader, size) != RESULT_OK) {
    return queueMap.end();
  }
  // The check comes first, so the header is known to be readable. The mask keeps the low 11 bits:
  // 0x1865 gives APID 0x065.
  uint32_t apid = ccsds::readPacketIdWord(packet) & 0x7FF;
  TcMqMapIter position = queueMap.find(apid);
  if (position == queueMap.end()) {
    // If the default APID is not registered either, this yields the end iterator.
    position = queueMap.find(defaultApid);
  }
  return position;
}

ReturnCode CCSDSDistributor::handleSendResult(ReturnCode result) {
  if (result != RESULT_OK && tcStore != nullptr) {
    // Nobody took over the element, so it is freed here; after a successful send it belongs to the
    // receiver.
    tcStore->deleteData(currentMessage.getStoreId());
  }
  return RESULT_OK;
}

ReturnCode CCSDSDistributor::registerApplication(uint16_t apid, QueueId queue) {
  // emplace does not overwrite, so a second registration of an APID fails and the first queue
  // stays.
  return queueMap.emplace(apid, queue).second ? RESULT_OK : RESULT_FAILED;
}

ReturnCode CCSDSDistributor::registerApplication(AcceptsTelecommandsIF* application) {
  if (application == nullptr) {
    return RESULT_FAILED;
  }
  return queueMap.emplace(application->getRoutingKey(), application->getTcQueueId()).second
             ? RESULT_OK
             : RESULT_FAILED;
}
