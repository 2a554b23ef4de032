#pragma once

#include <cstdint>

#include "framework/core/events/Event.h"
#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/returnvalues/ReturnCode.h"

// Something that passes events on towards the event manager.
class EventReportingProxyIF {
 public:
  virtual ~EventReportingProxyIF() = default;
  virtual void relayEvent(Event event, uint32_t parameter1 = 0, uint32_t parameter2 = 0) = 0;
};

// A long-lived object of the system, registered in the object manager under its id.
class SystemObjectIF : public EventReportingProxyIF {
 public:
  ~SystemObjectIF() override = default;
  virtual ObjectId getIdentifier() const = 0;
  // First phase: resolve collaborators (all objects exist by now).
  virtual ReturnCode initialize() = 0;
  // Second phase: check the connections made in the first.
  virtual ReturnCode checkConnections() = 0;
};
