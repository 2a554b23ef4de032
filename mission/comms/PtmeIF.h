#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"

// The telemetry encoder as its writers see it: a packet into a virtual channel.
class PtmeIF {
 public:
  virtual ~PtmeIF() = default;
  virtual ReturnCode writeToVc(uint8_t vcId, const uint8_t* data, size_t size) = 0;
  virtual ReturnCode initializeInterfaces() = 0;
};
