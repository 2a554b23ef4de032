#pragma once

#include <cstdint>

#include "framework/fdir/devicehandlers/CookieIF.h"

// One GomSpace device on CSP: its node address, the size of its reply buffer and the time-out
// of remote-parameter operations, plus the request its handler leaves for the next exchange
// (port, request code 0 for a plain command or 1-8 for a table operation, expected length).
class CspCookie final : public CookieIF {
 public:
  CspCookie(uint16_t maxReplyLength, uint8_t cspAddress, uint32_t timeoutMs)
      : maxReplyLength(maxReplyLength), cspAddress(cspAddress), timeoutMs(timeoutMs) {}

  uint16_t getMaxReplyLength() const { return maxReplyLength; }
  uint8_t getCspAddress() const { return cspAddress; }
  uint32_t getTimeout() const { return timeoutMs; }
  uint8_t getCspPort() const { return cspPort; }
  void setCspPort(uint8_t port) { cspPort = port; }
  uint32_t getRequest() const { return request; }
  uint16_t getReplyLen() const { return static_cast<uint16_t>(replyLen); }
  void setRequest(uint32_t code, uint16_t replyLength) {
    request = code;
    replyLen = replyLength;
  }

 private:
  uint8_t cspPort = 0;
  uint16_t maxReplyLength;
  uint8_t cspAddress;
  uint32_t replyLen = 0;
  uint32_t timeoutMs;
  uint32_t request = 0;
};

// Request codes of table operations, as the handler base sets them.
namespace csprequest {
constexpr uint32_t PLAIN = 0;
constexpr uint32_t PDU_HK = 1;
constexpr uint32_t PDU_CONFIG = 2;
constexpr uint32_t ACU_HK = 3;
constexpr uint32_t ACU_CONFIG = 4;
constexpr uint32_t P60_HK = 5;
constexpr uint32_t P60_CONFIG = 6;
constexpr uint32_t SAVE_TABLE = 7;
constexpr uint32_t LOAD_TABLE = 8;
}  // namespace csprequest
