#pragma once

#include "hal/linux/spi/SpiComIF.h"
#include "hal/linux/spi/SpiCookie.h"

// The reaction wheels' frame transfer: the frame goes out flagged and escaped, the bus is free
// for 70 ms, then the reply is read byte by byte and decoded into the interface's reply buffer
// of the cookie's address; its length becomes the cookie's transfer size. Chip select, device
// file and bus lock are released on every path.
namespace rwSpiCallback {

static constexpr uint32_t WHEEL_REPLY_DELAY_US = 70000;
// Idle flags in a row, the first counted, after which a reply counts as absent.
static constexpr unsigned MAX_IDLE_FLAGS = 10;

ReturnCode spiCallback(SpiComIF* comIf, SpiCookie* cookie, const uint8_t* sendData,
                       size_t sendLen, void* args);

}  // namespace rwSpiCallback
