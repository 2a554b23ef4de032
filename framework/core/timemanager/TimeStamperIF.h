#pragma once

#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/core/serialize/SerializeIF.h"
#include "framework/core/timemanager/TimeStampIF.h"

// Writes the current time as a stamp; as a SerializeIF it is one field of a packet.
class TimeStamperIF : public SerializeIF, public TimeStampIF {
 public:
  virtual ReturnCode writeStamp(uint8_t* buffer, size_t maxSize) = 0;
  size_t getStampSize() const override = 0;
};
