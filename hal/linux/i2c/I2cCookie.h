#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/fdir/devicehandlers/CookieIF.h"

// One device on an I2C bus: its 7-bit address, its largest reply and its bus's device file.
class I2cCookie final : public CookieIF {
 public:
  I2cCookie(uint32_t i2cAddress, size_t maxReplyLen, std::string deviceFile)
      : i2cAddress(i2cAddress), maxReplyLen(maxReplyLen), deviceFile(std::move(deviceFile)) {}

  uint32_t getAddress() const { return i2cAddress; }
  size_t getMaxReplyLen() const { return maxReplyLen; }
  const std::string& getDeviceFile() const { return deviceFile; }

 private:
  uint32_t i2cAddress;
  size_t maxReplyLen;
  std::string deviceFile;
};
