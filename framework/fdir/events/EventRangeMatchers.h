/*
 * Applies a numeric range to one field of an event message. The base class holds the range and
 * passes serialisation on to it, while the derived classes choose the field to test.
 * EventMatchTree reads the range back through range() to find equal filters and to fill its flat
 * rows.
 */
#pragma once

#include "framework/core/ipc/EventMessage.h"
#include "framework/fdir/events/RangeMatcher.h"

// A range filter on one field of an event message; serialises as its range.
template <typename T>
class EventRangeMatcherBase : public SerializeableMatcherIF<EventMessage*> {
 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  EventRangeMatcherBase(T lower, T upper, bool inverted) : rangeMatcher(lower, upper, inverted) {}
  ~EventRangeMatcherBase() override = default;

  // The bytes are those of the bare range and do not say which field it filters.
  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override {
    return rangeMatcher.serialize(buffer, size, maxSize, order);
  }
  size_t serializedLength() const override { return rangeMatcher.serializedLength(); }
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override {
    return rangeMatcher.deserialize(buffer, size, order);
  }

  const RangeMatcher<T>& range() const { return rangeMatcher; }

 protected:
  RangeMatcher<T> rangeMatcher;
};

// Filters on the event id (bits 0-15; the severity takes no part).
class EventIdRangeMatcher : public EventRangeMatcherBase<EventId> {
 public:
  EventIdRangeMatcher(EventId lower, EventId upper, bool inverted)
      : EventRangeMatcherBase(lower, upper, inverted) {}
  bool match(EventMessage* message) override {
    // The null check comes first, so even an inverted range rejects a missing message.
    return message != nullptr && rangeMatcher.match(message->readEventId());
  }
};

// Filters on the reporter's object id.
class ReporterRangeMatcher : public EventRangeMatcherBase<ObjectId> {
 public:
  ReporterRangeMatcher(ObjectId lower, ObjectId upper, bool inverted)
      : EventRangeMatcherBase(lower, upper, inverted) {}
  bool match(EventMessage* message) override {
    return message != nullptr && rangeMatcher.match(message->readReporter());
  }
};
