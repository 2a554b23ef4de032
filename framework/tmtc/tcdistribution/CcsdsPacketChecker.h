#pragma once

#include "framework/tmtc/packets/ccsds/SpacePacketReader.h"

class CcsdsPacketCheckIF {
 public:
  virtual ~CcsdsPacketCheckIF() = default;
  // The buffer size is that of the store element holding the packet.
  virtual ReturnCode checkPacket(const SpacePacketReader& packet, size_t bufferSize) = 0;
};

// Checks the primary header of a stored packet: APID (when asked for), version, type, and that
// the element holds exactly the packet.
class CcsdsPacketChecker : public CcsdsPacketCheckIF {
 public:
  CcsdsPacketChecker(uint8_t packetType, uint8_t ccsdsVersion = 0);

  ReturnCode checkPacket(const SpacePacketReader& packet, size_t bufferSize) override;
  void setApidToCheck(uint16_t apid);

 private:
  bool checkApid = false;
  uint16_t apid = 0;
  uint8_t packetType;
  uint8_t ccsdsVersion;
};
