#pragma once

#include <cstdint>

// The printable names of objects and events come from tables of the mission's configuration.
// The framework only holds two lookup functions, installed once during start-up; until then
// (and in framework tests that install nothing) every object and event prints as unknown.
namespace eventnames {

// Returns the name of an object id; never null.
using ObjectNameFunction = const char* (*)(uint32_t objectId);
// Returns the name of an event; only its low 16 bits (the event id) are looked at; never null.
using EventNameFunction = const char* (*)(int32_t event);

// A null function restores the default of that table.
void install(ObjectNameFunction objectNames, EventNameFunction eventNames);

// "NO_OBJECT" for 0xFFFFFFFF and "UNKNOWN_OBJECT" for anything else when no table is installed.
const char* objectName(uint32_t objectId);
// "UNKNOWN_EVENT" when no table is installed.
const char* eventName(uint32_t event);

}  // namespace eventnames
