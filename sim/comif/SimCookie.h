#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/fdir/devicehandlers/CookieIF.h"

// A device on the simulated channel: its address and the largest block one read returns.
class SimCookie : public CookieIF {
 public:
  explicit SimCookie(uint32_t address, size_t maxReplyLen = 256)
      : address(address), maxReplyLen(maxReplyLen) {}
  const uint32_t address;
  const size_t maxReplyLen;
};
