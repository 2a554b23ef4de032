#pragma once

#include <cstdint>

// An event: the event id in bits 0-15 and the severity in bits 16-23. Messages that carry an
// event use bits 24-31 for the message kind, which is not part of the event.
using Event = uint32_t;
// Event subsystem id times 100 plus a number 0-99.
using EventId = uint16_t;
using EventSeverity = uint8_t;

constexpr EventSeverity SEVERITY_INFO = 1;
constexpr EventSeverity SEVERITY_LOW = 2;
constexpr EventSeverity SEVERITY_MEDIUM = 3;
constexpr EventSeverity SEVERITY_HIGH = 4;

namespace event {

constexpr EventId makeId(uint8_t subsystemId, uint8_t number) {
  return static_cast<EventId>(subsystemId * 100 + number);
}

constexpr Event makeEvent(uint8_t subsystemId, uint8_t number, EventSeverity severity) {
  return (static_cast<Event>(severity) << 16) | makeId(subsystemId, number);
}

constexpr EventId getEventId(Event event) { return static_cast<EventId>(event & 0xFFFFu); }

constexpr EventSeverity getSeverity(Event event) {
  return static_cast<EventSeverity>((event >> 16) & 0xFFu);
}

}  // namespace event
