/*
 * Builds and checks the payload computer's packets in the caller's buffer, without allocating.
 * buildTc places the payload behind the space for the header and hands over to finishTc, which
 * writes the header and then the CRC. The check on reception runs the same CRC over the whole
 * packet.
 */
#include "mission/payload/plocFrame.h"

#include <cstring>

#include "framework/core/globalfunctions/CRC.h"
#include "framework/core/serialize/SerializeIF.h"

namespace ploc {

ReturnCode finishTc(SpacePacketCreator& creator, uint8_t* buffer, size_t bufferSize,
                    size_t payloadLen, size_t& packetLen) {
  const size_t dataField = payloadLen + CRC_SIZE;
  if (buffer == nullptr || dataField + ccsds::HEADER_LEN > bufferSize) {
    return SerializeIF::SERIALIZE_BUFFER_TOO_SHORT;
  }
  creator.setPacketType(ccsds::PACKET_TYPE_TC);
  // The field holds the data field's length minus one: 4 payload bytes and the CRC make 6, so 5 is
  // written and the packet is 12 bytes long.
  creator.setDataLengthField(static_cast<uint16_t>(dataField - 1));
  uint8_t* cursor = buffer;
  size_t written = 0;
  ReturnCode result = creator.serialize(&cursor, &written, bufferSize, ByteOrder::BIG);
  if (result != RESULT_OK) {
    return result;
  }
  const size_t crcAt = ccsds::HEADER_LEN + payloadLen;
  // Must follow serialize(), because the CRC covers the header too.
  const uint16_t crc = computeCrc16(buffer, crcAt);
  buffer[crcAt] = static_cast<uint8_t>(crc >> 8);
  buffer[crcAt + 1] = static_cast<uint8_t>(crc);
  packetLen = crcAt + CRC_SIZE;
  return RESULT_OK;
}

ReturnCode buildTc(SpacePacketCreator& creator, uint8_t* buffer, size_t bufferSize,
                   const uint8_t* payload, size_t payloadLen, size_t& packetLen) {
  if (buffer == nullptr || payloadLen + FRAME_OVERHEAD > bufferSize) {
    return SerializeIF::SERIALIZE_BUFFER_TOO_SHORT;
  }
  if (payloadLen > 0) {
    if (payload == nullptr) {
      return SerializeIF::SERIALIZE_BUFFER_TOO_SHORT;
    }
    // memmove allows the payload to lie inside the same buffer.
    std::memmove(buffer + ccsds::HEADER_LEN, payload, payloadLen);
  }
  return finishTc(creator, buffer, bufferSize, payloadLen, packetLen);
}

bool crcValid(const uint8_t* packet, size_t length) {
  return packet != nullptr && length >= FRAME_OVERHEAD && computeCrc16(packet, length) == 0;
}

bool SpTmReader::crcValid() const {
  // The length check comes first so that the CRC does not run past the received bytes.
  if (checkLength() != RESULT_OK) {
    return false;
  }
  return ploc::crcValid(getRawPacket(), getTotalPacketLength());
}

}  // namespace ploc
