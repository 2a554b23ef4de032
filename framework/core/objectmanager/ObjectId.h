#pragma once

#include <cstdint>

// Identity of a system object and key of the object manager.
using ObjectId = uint32_t;

constexpr ObjectId NO_OBJECT = 0xFFFFFFFF;
