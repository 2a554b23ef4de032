#include "framework/tmtc/tcdistribution/CcsdsPacketChecker.h"

#include "framework/tmtc/tcdistribution/tcdistributionDefinitions.h"

CcsdsPacketChecker::CcsdsPacketChecker(uint8_t packetType, uint8_t ccsdsVersion)
    : packetType(packetType), ccsdsVersion(ccsdsVersion) {}

void CcsdsPacketChecker::setApidToCheck(uint16_t apid) {
  checkApid = true;
  this->apid = apid;
}

ReturnCode CcsdsPacketChecker::checkPacket(const SpacePacketReader& packet, size_t bufferSize) {
  // Nothing below may read header bytes the element does not hold.
  if (packet.isNull() || bufferSize < ccsds::HEADER_LEN ||
      packet.getBufferSize() < ccsds::HEADER_LEN) {
    return tcdistrib::INCOMPLETE_PACKET;
  }
  if (checkApid && packet.getApid() != apid) {
    return tcdistrib::ILLEGAL_APID;
  }
  // The readers' identification word carries no version bits: the version is in the packet.
  const uint8_t version = static_cast<uint8_t>(packet.getRawPacket()[0] >> 5);
  if (version != ccsdsVersion) {
    return tcdistrib::INVALID_PACKET_VERSION;
  }
  if (packet.getPacketType() != packetType) {
    return tcdistrib::INVALID_PACKET_TYPE;
  }
  if (bufferSize != packet.getTotalPacketLength()) {
    return tcdistrib::INCOMPLETE_PACKET;
  }
  return RESULT_OK;
}
