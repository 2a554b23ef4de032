#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"

// One virtual channel of the telemetry encoder: takes whole packets.
class VcInterfaceIF {
 public:
  virtual ~VcInterfaceIF() = default;
  virtual ReturnCode write(const uint8_t* data, size_t size) = 0;
  virtual ReturnCode initialize() = 0;
};
