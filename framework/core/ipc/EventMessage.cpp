/*
 * Packs an event report into four 32-bit payload words and reads it back. The accessors go through
 * readWord and writeWord, which copy by word index. Word 0 is shared by the event and the message
 * kind, so their writers read it first and replace only their own bits.
 */
#include "framework/core/ipc/EventMessage.h"

#include <cstring>

EventMessage::EventMessage() { setMessageLength(EVENT_MESSAGE_SIZE); }

EventMessage::EventMessage(Event event, ObjectId reporter, uint32_t parameter1,
                           uint32_t parameter2) {
  setMessageLength(EVENT_MESSAGE_SIZE);
  // Event and kind together cover all 32 bits of word 0, so nothing of its earlier content
  // remains, and their order does not matter.
  writeEvent(event);
  writeKind(EVENT_KIND_REPORT);
  writeReporter(reporter);
  writeParameter1(parameter1);
  writeParameter2(parameter2);
}

uint32_t EventMessage::readWord(size_t index) const {
  uint32_t value;
  std::memcpy(&value, getPayload() + index * sizeof(uint32_t), sizeof(value));
  return value;
}

void EventMessage::writeWord(size_t index, uint32_t value) {
  std::memcpy(getPayload() + index * sizeof(uint32_t), &value, sizeof(value));
}

Event EventMessage::readEvent() const { return readWord(0) & 0x00FFFFFF; }
EventId EventMessage::readEventId() const { return static_cast<EventId>(readWord(0) & 0xFFFF); }
// Severity is bits 16-23. A word 0 of 0x01020304 reads as kind 1, severity 2, event id 0x0304 and
// event 0x020304.
EventSeverity EventMessage::readSeverity() const {
  return static_cast<EventSeverity>((readWord(0) >> 16) & 0xFF);
}
EventMessageKind EventMessage::readKind() const {
  return static_cast<EventMessageKind>(readWord(0) >> 24);
}

void EventMessage::writeKind(EventMessageKind kind) {
  writeWord(0, (readWord(0) & 0x00FFFFFF) | (static_cast<uint32_t>(kind) << 24));
}

void EventMessage::writeEvent(Event event) {
  writeWord(0, (readWord(0) & 0xFF000000) | (event & 0x00FFFFFF));
}

ObjectId EventMessage::readReporter() const { return readWord(1); }
void EventMessage::writeReporter(ObjectId reporter) { writeWord(1, reporter); }
uint32_t EventMessage::readParameter1() const { return readWord(2); }
void EventMessage::writeParameter1(uint32_t parameter) { writeWord(2, parameter); }
uint32_t EventMessage::readParameter2() const { return readWord(3); }
void EventMessage::writeParameter2(uint32_t parameter) { writeWord(3, parameter); }
