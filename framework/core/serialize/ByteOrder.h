#pragma once

#include <cstdint>

// Byte order of every serialisation call. Telemetry and telecommands are big-endian.
enum class ByteOrder : uint8_t {
  BIG = 0,     // most significant byte first
  LITTLE = 1,  // least significant byte first
  HOST = 2,    // as the value lies in memory
};
