/*
 * Reserves a store element of the packet's serialised length and writes the packet into it,
 * remembering the id for sending or discarding.
 */
#include "framework/tmtc/tmsending/TmStoreWriter.h"

TmStoreWriter::TmStoreWriter(uint16_t apid) { creator.setApid(apid); }

void TmStoreWriter::setServiceFields(uint8_t service, uint8_t subservice,
                                     uint16_t messageTypeCounter) {
  creator.setService(service);
  creator.setSubservice(subservice);
  creator.setMessageTypeCounter(messageTypeCounter);
}

ReturnCode TmStoreWriter::writeToStore() {
  if (tmStore == nullptr) {
    return RESULT_FAILED;
  }
  creator.updateDataLengthField();
  const size_t length = creator.serializedLength();
  uint8_t* element = nullptr;
  StoreId id = INVALID_STORE_ID;
  ReturnCode result = tmStore->reserveElement(&id, length, &element, false);
  if (result != RESULT_OK) {
    return result;
  }
  // Set only once an element is reserved. After a failed reservation it still names the previous
  // packet, so discardPacket belongs only after a successful write.
  lastStoreId = id;
  size_t written = 0;
  result = creator.serialize(element, &written, length, ByteOrder::BIG);
  if (result != RESULT_OK) {
    // A half-written packet must not stay reserved for ever.
    if (tmStore->deleteData(id) == RESULT_OK) {
      lastStoreId = INVALID_STORE_ID;
    }
  }
  return result;
}

ReturnCode TmStoreWriter::discardPacket() {
  if (tmStore == nullptr) {
    return RESULT_FAILED;
  }
  ReturnCode result = tmStore->deleteData(lastStoreId);
  if (result == RESULT_OK) {
    // Forgetting the id keeps a second discard from freeing an element that the store has
    // meanwhile given to another packet.
    lastStoreId = INVALID_STORE_ID;
  }
  return result;
}
