#pragma once

#include <sys/time.h>

#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/core/timemanager/TimeStampIF.h"

// Decodes time stamps found in packets.
class TimeReaderIF : public TimeStampIF {
 public:
  // Decodes the stamp at `buffer`, of which `maxSize` bytes may be read.
  virtual ReturnCode readStamp(const uint8_t* buffer, size_t maxSize) = 0;
  // The time value decoded last.
  virtual timeval& getReadTime() = 0;
};
