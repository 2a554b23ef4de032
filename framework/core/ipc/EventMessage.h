#pragma once

#include "framework/core/events/Event.h"
#include "framework/core/ipc/MessageQueueMessage.h"
#include "framework/core/objectmanager/ObjectId.h"

// Top byte of payload word 0.
using EventMessageKind = uint8_t;
constexpr EventMessageKind EVENT_KIND_REPORT = 0;
constexpr EventMessageKind EVENT_KIND_CONFIRM_QUERY = 1;
constexpr EventMessageKind EVENT_KIND_CHILDS_FAULT = 2;
constexpr EventMessageKind EVENT_KIND_PARENTS_FAULT = 3;

// The 20-byte event report, host order: sender queue id, then word 0 (event in bits 0-23, kind
// in bits 24-31), word 1 the reporter, words 2 and 3 the two parameters.
class EventMessage : public MessageQueueMessage {
 public:
  static constexpr size_t EVENT_MESSAGE_SIZE = HEADER_SIZE + 4 * sizeof(uint32_t);

  EventMessage();
  EventMessage(Event event, ObjectId reporter, uint32_t parameter1, uint32_t parameter2);
  ~EventMessage() override = default;

  size_t getMinimumMessageLength() const override { return EVENT_MESSAGE_SIZE; }

  Event readEvent() const;
  EventId readEventId() const;
  EventSeverity readSeverity() const;
  EventMessageKind readKind() const;
  void writeKind(EventMessageKind kind);
  ObjectId readReporter() const;
  uint32_t readParameter1() const;
  uint32_t readParameter2() const;

  void writeEvent(Event event);
  void writeReporter(ObjectId reporter);
  void writeParameter1(uint32_t parameter);
  void writeParameter2(uint32_t parameter);

 private:
  uint32_t readWord(size_t index) const;
  void writeWord(size_t index, uint32_t value);
};
