#pragma once

#include <atomic>
#include <cstdint>

#include "hal/linux/uart/UartComIF.h"

// The UART interface, counting the frames it put on a line.
class CountingUartComIF : public UartComIF {
 public:
  using UartComIF::UartComIF;
  ReturnCode sendMessage(CookieIF* cookie, const uint8_t* data, size_t len) override {
    ReturnCode result = UartComIF::sendMessage(cookie, data, len);
    if (result == RESULT_OK && len > 0) framesSent++;
    return result;
  }
  std::atomic<uint32_t> framesSent{0};
};
