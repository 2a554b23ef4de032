/*
 * Stores the StoreId as raw bytes behind the sender header; both constructors set the length to
 * cover the two, 4 + 4 = 8 bytes.
 */
#include "framework/core/ipc/TmTcMessage.h"

#include <cstring>

TmTcMessage::TmTcMessage() { setMessageLength(TM_TC_MESSAGE_SIZE); }

TmTcMessage::TmTcMessage(StoreId storeId) {
  setMessageLength(TM_TC_MESSAGE_SIZE);
  setStoreId(storeId);
}

StoreId TmTcMessage::getStoreId() const {
  StoreId storeId;
  std::memcpy(&storeId, getPayload(), sizeof(storeId));
  return storeId;
}

void TmTcMessage::setStoreId(StoreId storeId) {
  std::memcpy(getPayload(), &storeId, sizeof(storeId));
}
