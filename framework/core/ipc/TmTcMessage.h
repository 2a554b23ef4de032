#pragma once

#include "framework/core/ipc/MessageQueueMessage.h"
#include "framework/core/storagemanager/StoreId.h"

// Announces one telecommand or telemetry packet: its StoreId in payload bytes 0-3, host order.
// The receiver owns the store element it names.
class TmTcMessage : public MessageQueueMessage {
 public:
  static constexpr size_t TM_TC_MESSAGE_SIZE = HEADER_SIZE + sizeof(StoreId);

  TmTcMessage();
  explicit TmTcMessage(StoreId storeId);
  ~TmTcMessage() override = default;

  size_t getMinimumMessageLength() const override { return TM_TC_MESSAGE_SIZE; }

  StoreId getStoreId() const;
  void setStoreId(StoreId storeId);
};
