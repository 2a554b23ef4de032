#pragma once

#include <gtest/gtest.h>

#include "framework/fdir/devicehandlers/DeviceCommunicationIF.h"

namespace testsupport {

// A cookie of no bus interface's type.
struct ForeignCookie : CookieIF {};

// A bus interface recovers its own cookie type by one type comparison: a cookie of another
// type is refused by each of the four calls a handler makes.
inline void expectForeignCookieRefused(DeviceCommunicationIF& comIF) {
  ForeignCookie other;
  uint8_t byte = 0;
  uint8_t* buffer = nullptr;
  size_t size = 0;
  EXPECT_EQ(comIF.initializeInterface(&other), DeviceCommunicationIF::COM_IF_INVALID_COOKIE);
  EXPECT_EQ(comIF.sendMessage(&other, &byte, 1), DeviceCommunicationIF::COM_IF_INVALID_COOKIE);
  EXPECT_EQ(comIF.requestReceiveMessage(&other, 1), DeviceCommunicationIF::COM_IF_INVALID_COOKIE);
  EXPECT_EQ(comIF.readReceivedMessage(&other, &buffer, &size),
            DeviceCommunicationIF::COM_IF_INVALID_COOKIE);
}

}  // namespace testsupport
