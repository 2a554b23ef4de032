/*
 * Gives access to the parts of a PUS telecommand in a foreign buffer. setBuffer() attaches the
 * bytes and forgets the previous parse, and parsePacket() then checks the lengths and sets the
 * pointers. Until it succeeds, the secondary header getters return 0.
 */
#include "framework/tmtc/packets/pus/PusTcReader.h"

#include "framework/core/serialize/SerialCodec.h"

// The result of the length check is dropped here, but parsePacket() repeats the check.
PusTcReader::PusTcReader(const uint8_t* data, size_t size) { setBuffer(data, size); }

ReturnCode PusTcReader::setBuffer(const uint8_t* data, size_t size) {
  pointerStart = data;
  // Pointers of an earlier parse must never lead into a buffer that may be gone.
  secHeader = nullptr;
  appData = nullptr;
  crcField = nullptr;
  appDataLen = 0;
  return spReader.setBuffer(data, size);
}

ReturnCode PusTcReader::redirectData(const uint8_t* data, size_t size, void* args) {
  (void)args;
  return setBuffer(data, size);
}

// Success means that the lengths fit; neither the PUS version nor the CRC value is compared here.
ReturnCode PusTcReader::parsePacket() {
  if (pointerStart == nullptr || spReader.isNull()) {
    return RESULT_FAILED;
  }
  ReturnCode result = spReader.checkLength();
  if (result != RESULT_OK) {
    return result;
  }
  uint16_t dataLen = spReader.getDataLengthField();
  // Without room for the secondary header and the CRC the application data length would wrap.
  if (dataLen < ecss::TC_MIN_DATA_LENGTH_FIELD) {
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  secHeader = pointerStart + ccsds::HEADER_LEN;
  // The packet has dataLen + 7 bytes. With dataLen 10 that is 17: application data in bytes 11 to
  // 14, which is 10 - 6 = 4, and the CRC at 10 + 5 = 15.
  appDataLen = dataLen - ecss::TC_MIN_DATA_LENGTH_FIELD;
  crcField = pointerStart + dataLen + 5;
  appData = appDataLen == 0 ? nullptr : pointerStart + ecss::TC_DATA_FIELD_HEADER_END;
  return RESULT_OK;
}

uint8_t PusTcReader::getPusVersion() const {
  // The first byte holds two values: 0x2F means version 2 and acknowledgement flags 0xF.
  return secHeader != nullptr ? static_cast<uint8_t>(secHeader[0] >> 4) : 0;
}

uint8_t PusTcReader::getAckFlags() const {
  return secHeader != nullptr ? static_cast<uint8_t>(secHeader[0] & 0x0F) : 0;
}

uint8_t PusTcReader::getService() const { return secHeader != nullptr ? secHeader[1] : 0; }

uint8_t PusTcReader::getSubservice() const { return secHeader != nullptr ? secHeader[2] : 0; }

uint16_t PusTcReader::getSourceId() const {
  return secHeader != nullptr ? SerialCodec::fromBytes<uint16_t>(secHeader + 3, ByteOrder::BIG) : 0;
}
