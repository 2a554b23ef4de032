#pragma once

#include <cstddef>
#include <cstdint>

// Name of an object id from the system's object table: "NO_OBJECT" for 0xFFFFFFFF and
// "UNKNOWN_OBJECT" for an id the table does not hold. The text lives for the whole run.
const char* objectIdName(uint32_t id);
// The table's ids in ascending order: false past its end.
bool objectIdAt(size_t index, uint32_t& id);
