/*
 * Looks up printable names through two replaceable function pointers and falls back to fixed texts
 * when a pointer or its result is null, so callers get a printable string either way.
 */
#include "framework/fdir/events/EventNameTables.h"

#include <atomic>

namespace eventnames {

namespace {
// Written by start-up, read by the event manager's task: atomics keep the hand-over clean.
std::atomic<ObjectNameFunction> objectNameFunction{nullptr};
std::atomic<EventNameFunction> eventNameFunction{nullptr};

constexpr uint32_t NO_OBJECT_ID = 0xFFFFFFFF;
}  // namespace

void install(ObjectNameFunction objectNames, EventNameFunction eventNames) {
  objectNameFunction.store(objectNames);
  eventNameFunction.store(eventNames);
}

const char* objectName(uint32_t objectId) {
  // Loaded once into a local, so the null check and the call use the same function even if install
  // runs in between.
  ObjectNameFunction function = objectNameFunction.load();
  const char* name = function != nullptr ? function(objectId) : nullptr;
  if (name != nullptr) {
    return name;
  }
  return objectId == NO_OBJECT_ID ? "NO_OBJECT" : "UNKNOWN_OBJECT";
}

const char* eventName(uint32_t event) {
  EventNameFunction function = eventNameFunction.load();
  const char* name = function != nullptr ? function(static_cast<int32_t>(event)) : nullptr;
  return name != nullptr ? name : "UNKNOWN_EVENT";
}

}  // namespace eventnames
