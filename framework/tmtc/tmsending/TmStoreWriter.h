#pragma once

#include "framework/core/storagemanager/StorageManagerIF.h"
#include "framework/tmtc/packets/pus/PusTmCreator.h"

// Builds a PUS telemetry packet straight into a TM store element of exactly its size.
class TmStoreWriter {
 public:
  explicit TmStoreWriter(uint16_t apid);

  void setServiceFields(uint8_t service, uint8_t subservice, uint16_t messageTypeCounter);
  void setRawUserData(const uint8_t* data, size_t len) { creator.setRawUserData(data, len); }
  void setSerializableUserData(const SerializeIF& data) { creator.setSerializableUserData(data); }
  void setTimeStamper(TimeStamperIF& stamper) { creator.setTimeStamper(stamper); }
  void setApid(uint16_t apid) { creator.setApid(apid); }
  void disableCrcCalculation() { creator.disableCrcCalculation(); }
  void setTmStore(StorageManagerIF& store) { tmStore = &store; }
  StorageManagerIF* getTmStore() const { return tmStore; }
  StoreId getStoreId() const { return lastStoreId; }
  const PusTmCreator& getCreator() const { return creator; }

  // Reserves the element and serialises into it. An element whose serialisation fails is
  // freed again, so no failure leaves a packet behind in the store.
  ReturnCode writeToStore();
  ReturnCode discardPacket();

 private:
  PusTmCreator creator;
  StoreId lastStoreId = INVALID_STORE_ID;
  StorageManagerIF* tmStore = nullptr;
};
