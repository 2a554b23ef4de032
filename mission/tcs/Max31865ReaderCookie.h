#pragma once

#include <cstdint>
#include <string>

#include "framework/core/objectmanager/SystemObjectIF.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/fdir/devicehandlers/CookieIF.h"
#include "hal/linux/spi/SpiCookie.h"
#include "mission/tcs/Max31865Definitions.h"

// One RTD as its handler and the reader share it. The reader's mutex guards the flags, the
// thresholds and the record; the SPI cookie is not owned.
class Max31865ReaderCookie : public CookieIF {
 public:
  Max31865ReaderCookie(ObjectId handlerId, uint8_t rtdIndex, std::string location,
                       SpiCookie* spiCookie)
      : rtdIndex(rtdIndex),
        handlerId(handlerId),
        location(std::move(location)),
        spiCookie(spiCookie) {}

  uint8_t rtdIndex;
  ObjectId handlerId;
  std::string location;
  uint8_t exchangeBuffer[12] = {};
  UptimeCountdown warmUpCountdown{MAX31865::WARM_UP_MS, true};
  bool switchedOn = false;
  bool configDone = false;
  bool readingEnabled = false;
  bool lowThresholdPending = false;
  bool highThresholdPending = false;
  uint16_t lowThreshold = 0;
  uint16_t highThreshold = 0;
  SpiCookie* spiCookie;
  KeluMax31855::ReadOutStruct db;
};
