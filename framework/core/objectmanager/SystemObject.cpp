/*
 * Ties an object's entry in the object manager to its lifetime and turns event calls into messages
 * that carry its id as reporter.
 */
#include "framework/core/objectmanager/SystemObject.h"

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/objectmanager/ObjectManager.h"

SystemObject::SystemObject(ObjectId objectId, bool doRegister)
    : objectId(objectId), registered(doRegister) {
  if (doRegister) {
    ObjectManager::singleton()->insert(objectId, this);
  }
}

SystemObject::~SystemObject() {
  // An object built with doRegister false leaves the manager alone, since its id may belong to
  // another object's entry.
  if (registered) {
    ObjectManager::singleton()->removeObject(objectId);
  }
}

void SystemObject::relayEvent(Event event, uint32_t parameter1, uint32_t parameter2) {
  EventMessage message(event, objectId, parameter1, parameter2);
  EventManagerIF::triggerEvent(&message, NO_QUEUE);
}

void SystemObject::raiseEvent(Event event, uint32_t parameter1, uint32_t parameter2) {
  EventMessage message(event, objectId, parameter1, parameter2);
  EventManagerIF::triggerEvent(&message, NO_QUEUE);
}
