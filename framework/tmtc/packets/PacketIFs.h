#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"

class SerializeIF;

// A packet that lies as bytes somewhere.
class ReadablePacketIF {
 public:
  virtual ~ReadablePacketIF() = default;
  virtual const uint8_t* getRawPacket() const = 0;
};

// A view that can be pointed at another buffer.
class RedirectableDataPointerIF {
 public:
  virtual ~RedirectableDataPointerIF() = default;
  virtual ReturnCode redirectData(const uint8_t* data, size_t size, void* args) = 0;
  virtual ReturnCode redirectData(const uint8_t* data, size_t size) {
    return redirectData(data, size, nullptr);
  }
};

// The application data of a TC or the source data of a TM.
class RawUserDataReaderIF {
 public:
  // Null when there is none.
  virtual const uint8_t* getUserData() const = 0;
  virtual size_t getUserDataLength() const = 0;

 protected:
  ~RawUserDataReaderIF() = default;
};

// A packet creator whose user data is given from outside.
class CustomUserDataIF {
 public:
  virtual ~CustomUserDataIF() = default;
  virtual ReturnCode setRawUserData(const uint8_t* data, size_t len) = 0;
  virtual ReturnCode setSerializableUserData(const SerializeIF& serializable) = 0;
};
