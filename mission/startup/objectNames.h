#pragma once

#include <cstdint>

// Name of an object id from the system's object table: "NO_OBJECT" for 0xFFFFFFFF and
// "UNKNOWN_OBJECT" for an id the table does not hold. The text lives for the whole run.
const char* objectIdName(uint32_t id);
