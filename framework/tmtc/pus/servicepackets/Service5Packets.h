/*
 * Serializes one event into the source data of an event report, writing four fixed fields in a
 * single call.
 */
#pragma once

#include "framework/core/events/Event.h"
#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/serialize/SerialCodec.h"

// Source data of the event reports TM[5,1] to TM[5,4]: event id, reporter, two parameters.
class EventReport : public WriteOnlySerializeIF {
 public:
  EventReport(EventId eventId, ObjectId reporter, uint32_t parameter1, uint32_t parameter2)
      : eventId(eventId), reporter(reporter), parameter1(parameter1), parameter2(parameter2) {}

  using SerializeIF::serialize;

  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override {
    return SerialCodec::serializeFields(buffer, size, maxSize, order, &eventId, &reporter,
                                        &parameter1, &parameter2);
  }
  // The event id takes 2 bytes and the reporter and both parameters 4 each: 2 + 4 + 4 + 4 = 14.
  // This must change together with the field list in serialize.
  size_t serializedLength() const override { return 14; }

 private:
  EventId eventId;
  ObjectId reporter;
  uint32_t parameter1;
  uint32_t parameter2;
};
