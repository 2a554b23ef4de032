/*
 * Serialises two housekeeping bodies, the values of a set and the description of its structure.
 * Each packet copies the ids and flags when it is built but keeps only a pointer to the dataset,
 * so the set must exist and outlive the packet, and its content is read at serialize time. A
 * buffer sized with serializedLength fits only while that function and serialize agree byte for
 * byte.
 */
#pragma once

#include "framework/core/serialize/SerialCodec.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/datapool/LocalPoolDataSetBase.h"

// Body of a housekeeping report: owner id, set id, then the set's own serialisation.
class HousekeepingPacketDownlink : public SerializeIF {
 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  HousekeepingPacketDownlink(Sid sid, const LocalPoolDataSetBase* dataSet)
      : objectId(sid.objectId), setId(sid.ownerSetId), dataSet(dataSet) {}

  ReturnCode serialize(uint8_t** cursor, size_t* written, size_t maxSize,
                       ByteOrder order) const override {
    size_t ownCount = 0;
    // The parts share one running count that is passed on with maxSize, so a null count is
    // replaced by a local one starting at 0; after the two ids it stands at 8.
    if (written == nullptr) {
      written = &ownCount;
    }
    ReturnCode result = SerialCodec::serialize(&objectId, cursor, written, maxSize, order);
    if (result != RESULT_OK) {
      return result;
    }
    result = SerialCodec::serialize(&setId, cursor, written, maxSize, order);
    if (result != RESULT_OK) {
      return result;
    }
    return dataSet->serialize(cursor, written, maxSize, order);
  }

  size_t serializedLength() const override {
    return sizeof(objectId) + sizeof(setId) + dataSet->serializedLength();
  }

  // Refused: the dataset is const here and cannot take values back.
  ReturnCode deserialize(const uint8_t**, size_t*, ByteOrder) override { return RESULT_FAILED; }

 private:
  uint32_t objectId;
  uint32_t setId;
  const LocalPoolDataSetBase* dataSet;
};

// Body of a set-structure report: ids, reporting and valid flags, the collection interval and
// the pool-id list with its count.
class HousekeepingSetPacket : public SerializeIF {
 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  HousekeepingSetPacket(Sid sid, bool reportingEnabled, bool valid, float collectionInterval,
                        const LocalPoolDataSetBase* dataSet)
      : objectId(sid.objectId),
        setId(sid.ownerSetId),
        reportingEnabled(reportingEnabled),
        valid(valid),
        collectionInterval(collectionInterval),
        dataSet(dataSet) {}

  ReturnCode serialize(uint8_t** cursor, size_t* written, size_t maxSize,
                       ByteOrder order) const override {
    size_t ownCount = 0;
    if (written == nullptr) {
      written = &ownCount;
    }
    ReturnCode result = SerialCodec::serializeFields(cursor, written, maxSize, order, &objectId,
                                                     &setId, &reportingEnabled, &valid,
                                                     &collectionInterval);
    if (result != RESULT_OK) {
      return result;
    }
    return dataSet->serializeLocalPoolIds(cursor, written, maxSize, order, true);
  }

  // 4 + 4 bytes of ids, 2 for the two flags at one byte each and 4 for the interval make 14,
  // followed by the id list. The true must match the one in serialize, or length and content drift
  // apart.
  size_t serializedLength() const override {
    return sizeof(objectId) + sizeof(setId) + 2 + sizeof(collectionInterval) +
           dataSet->localPoolIdsSize(true);
  }

  ReturnCode deserialize(const uint8_t**, size_t*, ByteOrder) override { return RESULT_OK; }

 private:
  uint32_t objectId;
  uint32_t setId;
  bool reportingEnabled;
  bool valid;
  float collectionInterval;
  const LocalPoolDataSetBase* dataSet;
};
