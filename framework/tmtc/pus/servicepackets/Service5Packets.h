#pragma once

#include "framework/core/events/Event.h"
#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/serialize/SerialCodec.h"

// Source data of the event reports TM[5,1] to TM[5,4]: event id, reporter, two parameters.
class EventReport : public SerializeIF {
 public:
  EventReport(EventId eventId, ObjectId reporter, uint32_t parameter1, uint32_t parameter2)
      : eventId(eventId), reporter(reporter), parameter1(parameter1), parameter2(parameter2) {}

  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override {
    ReturnCode result = SerialCodec::serialize(&eventId, buffer, size, maxSize, order);
    if (result == RESULT_OK) {
      result = SerialCodec::serialize(&reporter, buffer, size, maxSize, order);
    }
    if (result == RESULT_OK) {
      result = SerialCodec::serialize(&parameter1, buffer, size, maxSize, order);
    }
    if (result == RESULT_OK) {
      result = SerialCodec::serialize(&parameter2, buffer, size, maxSize, order);
    }
    return result;
  }
  size_t serializedLength() const override { return 14; }
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override {
    (void)buffer;
    (void)size;
    (void)order;
    return RESULT_FAILED;
  }

 private:
  EventId eventId;
  ObjectId reporter;
  uint32_t parameter1;
  uint32_t parameter2;
};
