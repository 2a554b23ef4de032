/*
 * Builds a PUS telemetry packet in a caller's buffer: primary header, 7-byte secondary header,
 * optional time stamp, source data and a two-byte CRC field. The setters for stamp and source data
 * keep pointers and refresh the data length field, which later fixes both the announced size and
 * the range of the CRC. serialize advances the caller's pointer and count piece by piece, so after
 * an error part of the packet may already be written.
 */
#include "framework/tmtc/packets/pus/PusTmCreator.h"

#include <cstring>
#include <initializer_list>

#include "framework/core/globalfunctions/CRC.h"

namespace {

// An order other than BIG copies the word in the machine's own byte order. With BIG, 0x1234 is
// written as 0x12, 0x34.
void putWord(uint8_t* to, uint16_t word, ByteOrder order) {
  if (order == ByteOrder::BIG) {
    to[0] = static_cast<uint8_t>(word >> 8);
    to[1] = static_cast<uint8_t>(word & 0xFF);
  } else {
    std::memcpy(to, &word, 2);
  }
}

}  // namespace

PusTmCreator::PusTmCreator() {
  // Not valid until the APID is set.
  spCreator.setPacketType(ccsds::PACKET_TYPE_TM);
  spCreator.setSecondaryHeaderFlag();
  spCreator.setDataLengthField(static_cast<uint16_t>(ecss::TM_MIN_DATA_LENGTH_FIELD));
}

void PusTmCreator::setTimeStamper(TimeStamperIF& stamper) {
  timeStamper = &stamper;
  updateDataLengthField();
}

ReturnCode PusTmCreator::setRawUserData(const uint8_t* data, size_t len) {
  dataKind = UserDataKind::RAW;
  rawData = data;
  rawDataLen = len;
  serializableData = nullptr;
  updateDataLengthField();
  return RESULT_OK;
}

ReturnCode PusTmCreator::setSerializableUserData(const SerializeIF& serializable) {
  dataKind = UserDataKind::SERIALIZABLE;
  serializableData = &serializable;
  rawData = nullptr;
  rawDataLen = 0;
  updateDataLengthField();
  return RESULT_OK;
}

// Adds the present lengths of stamp and source data to the minimum. It must run again when
// referenced content changes its size, because serialize takes the total from the stored field.
void PusTmCreator::updateDataLengthField() {
  size_t len = ecss::TM_MIN_DATA_LENGTH_FIELD;
  if (dataKind == UserDataKind::RAW) {
    len += rawDataLen;
  } else if (dataKind == UserDataKind::SERIALIZABLE && serializableData != nullptr) {
    len += serializableData->serializedLength();
  }
  if (timeStamper != nullptr) {
    len += timeStamper->serializedLength();
  }
  spCreator.setDataLengthField(static_cast<uint16_t>(len));
}

// The CCSDS field holds the number of bytes after the 6-byte primary header minus one, hence the
// 7: a field of 20 means 27 bytes.
size_t PusTmCreator::serializedLength() const {
  return static_cast<size_t>(spCreator.getDataLengthField()) + 7;
}

ReturnCode PusTmCreator::serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                                   ByteOrder order) const {
  size_t local = 0;
  size_t* count = size != nullptr ? size : &local;
  const size_t total = serializedLength();
  if (!serialFits(*count, total, maxSize)) {
    return SERIALIZE_BUFFER_TOO_SHORT;
  }
  uint8_t* const packetStart = *buffer;
  ReturnCode result = spCreator.serialize(buffer, count, maxSize, order);
  if (result != RESULT_OK) {
    return result;
  }
  if (!serialFits(*count, 3, maxSize)) {
    return SERIALIZE_BUFFER_TOO_SHORT;
  }
  (*buffer)[0] = static_cast<uint8_t>((pusVersion << 4) | (timeRefStatus & 0x0F));
  (*buffer)[1] = service;
  (*buffer)[2] = subservice;
  *buffer += 3;
  *count += 3;
  for (uint16_t word : {messageTypeCounter, destinationId}) {
    if (!serialFits(*count, 2, maxSize)) {
      return SERIALIZE_BUFFER_TOO_SHORT;
    }
    putWord(*buffer, word, order);
    *buffer += 2;
    *count += 2;
  }
  if (timeStamper != nullptr) {
    result = timeStamper->serialize(buffer, count, maxSize, order);
    if (result != RESULT_OK) {
      return result;
    }
  }
  if (dataKind == UserDataKind::RAW && rawDataLen > 0) {
    // setRawUserData accepts a null pointer with a non-zero length; it is refused here. Null with
    // length 0 just means no source data.
    if (rawData == nullptr) {
      return RESULT_FAILED;
    }
    if (!serialFits(*count, rawDataLen, maxSize)) {
      return SERIALIZE_BUFFER_TOO_SHORT;
    }
    std::memcpy(*buffer, rawData, rawDataLen);
    *buffer += rawDataLen;
    *count += rawDataLen;
  } else if (dataKind == UserDataKind::SERIALIZABLE && serializableData != nullptr) {
    result = serializableData->serialize(buffer, count, maxSize, order);
    if (result != RESULT_OK) {
      return result;
    }
  }
  if (!serialFits(*count, 2, maxSize)) {
    return SERIALIZE_BUFFER_TOO_SHORT;
  }
  // With the calculation disabled the two bytes are still counted, but keep what the buffer held.
  // Otherwise the CRC covers all bytes before this field, 25 of a 27-byte packet.
  if (calcCrc) {
    uint16_t crc = computeCrc16(packetStart, total - 2, 0xFFFF);
    putWord(*buffer, crc, order);
  }
  *buffer += 2;
  *count += 2;
  return RESULT_OK;
}

ReturnCode PusTmCreator::deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) {
  (void)buffer;
  (void)size;
  (void)order;
  return RESULT_FAILED;
}
