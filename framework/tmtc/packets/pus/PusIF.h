#pragma once

#include <cstdint>

#include "framework/tmtc/packets/ccsds/SpacePacketIF.h"

using PusServiceId = uint8_t;
using PusSubserviceId = uint8_t;
// The 4-bit acknowledgement flags of a telecommand.
using AckFlags = uint8_t;
// Counter of a telemetry secondary header, kept per service.
using MessageTypeCounter = uint16_t;

// PUS version written into every TM and required in every TC.
enum PusPacketVersion : uint8_t { PUS_VERSION_2 = 2 };

namespace ecss {
constexpr AckFlags ACK_ALL = 0xF;
constexpr size_t CRC_SIZE = 2;
// Primary header + PUS version/flags, service, subservice and source id.
constexpr size_t TC_DATA_FIELD_HEADER_END = 11;
constexpr size_t TC_MIN_DATA_LENGTH_FIELD = 6;
// Primary header + PUS version/time reference, service, subservice, counter, destination.
constexpr size_t TM_TIME_STAMP_OFFSET = 13;
constexpr size_t TM_MIN_DATA_LENGTH_FIELD = 8;
}  // namespace ecss

class PusIF : public SpacePacketIF {
 public:
  virtual uint8_t getPusVersion() const = 0;
  virtual uint8_t getService() const = 0;
  virtual uint8_t getSubservice() const = 0;
};

class PusTmIF : public PusIF {
 public:
  virtual uint8_t getTimeReferenceStatus() const = 0;
  virtual uint16_t getMessageTypeCounter() const = 0;
  virtual uint16_t getDestinationId() const = 0;
};

class PusTcIF : public PusIF {
 public:
  virtual uint8_t getAckFlags() const = 0;
  virtual uint16_t getSourceId() const = 0;
};
