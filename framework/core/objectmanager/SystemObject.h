#pragma once

#include "framework/core/objectmanager/SystemObjectIF.h"

// Base of every system object: keeps the id, registers itself in the object manager and
// raises events towards the event manager.
class SystemObject : public SystemObjectIF {
 public:
  explicit SystemObject(ObjectId objectId, bool doRegister = true);
  ~SystemObject() override;

  SystemObject(const SystemObject&) = delete;
  SystemObject& operator=(const SystemObject&) = delete;

  void relayEvent(Event event, uint32_t parameter1 = 0, uint32_t parameter2 = 0) override;
  ObjectId getIdentifier() const override { return objectId; }
  ReturnCode initialize() override { return RESULT_OK; }
  ReturnCode checkConnections() override { return RESULT_OK; }
  // Sends one event report with this object as reporter; a lost report is not visible here.
  virtual void raiseEvent(Event event, uint32_t parameter1 = 0, uint32_t parameter2 = 0);

 protected:
  const ObjectId objectId;
  const bool registered;
};
