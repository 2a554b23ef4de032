#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/fdir/devicehandlers/CookieIF.h"

// One communication channel (a bus, a serial line, ...) shared by the devices on it. A device
// handler drives it once per period: send, check the send, request a reply, read it.
class DeviceCommunicationIF {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::DEVICE_COMMUNICATION_IF;
  // Null cookie, or a cookie of another interface.
  static constexpr ReturnCode COM_IF_INVALID_COOKIE = makeReturnCode(INTERFACE_ID, 0x03);
  // More bytes than the device's buffer holds.
  static constexpr ReturnCode COM_IF_TOO_MUCH_DATA = makeReturnCode(INTERFACE_ID, 0x06);

  virtual ~DeviceCommunicationIF() = default;

  // Called once per handler from its initialisation: registers the device the cookie describes.
  virtual ReturnCode initializeInterface(CookieIF* cookie) = 0;
  // Hands the outgoing command over; RESULT_OK means accepted.
  virtual ReturnCode sendMessage(CookieIF* cookie, const uint8_t* sendData, size_t sendLen) = 0;
  // Whether the last send succeeded.
  virtual ReturnCode getSendSuccess(CookieIF* cookie) = 0;
  // Asks for a reply of up to the given length; 0 (no reply expected) must be accepted.
  virtual ReturnCode requestReceiveMessage(CookieIF* cookie, size_t requestLen) = 0;
  // The received bytes stay owned by the interface and are valid until its next call on the
  // same device; size 0 means nothing was received.
  virtual ReturnCode readReceivedMessage(CookieIF* cookie, uint8_t** buffer, size_t* size) = 0;
};
