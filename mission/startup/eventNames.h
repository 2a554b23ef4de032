#pragma once

#include <cstdint>

// Name of an event from the system's event table; only the low 16 bits (the event id) are
// looked at, so the same name serves every severity. "UNKNOWN_EVENT" for an id the table
// does not hold. The text lives for the whole run.
const char* eventIdName(int32_t event);
