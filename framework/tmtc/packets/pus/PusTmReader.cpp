/*
 * Parses a telemetry packet without copying it: redirectData sets the buffer, parsePacket checks
 * the lengths and then sets pointers to the header, source data and CRC. The getters read through
 * those pointers, so the buffer must stay alive as long as they are used. The writer at the end
 * changes the sequence count and CRC of a parsed packet in place.
 */
#include "framework/tmtc/packets/pus/PusTmReader.h"

#include "framework/core/globalfunctions/CRC.h"
#include "framework/core/serialize/SerialCodec.h"

// The result of redirectData is dropped here; parsePacket reports a null buffer itself.
PusTmReader::PusTmReader(TimeReaderIF* timeReader, const uint8_t* data, size_t size)
    : timeReader(timeReader) {
  redirectData(data, size, nullptr);
}

ReturnCode PusTmReader::redirectData(const uint8_t* data, size_t size, void* args) {
  (void)args;
  pointerStart = data;
  // Pointers of an earlier parse must never lead into a buffer that may be gone.
  secHeader = nullptr;
  sourceData = nullptr;
  crcField = nullptr;
  sourceDataLen = 0;
  return spReader.setBuffer(data, size);
}

// Fields are published only after the last check, so a first parse that fails leaves the getters
// at 0. The time reader must run before the source data can be located, since it alone knows how
// long the stamp is.
ReturnCode PusTmReader::parsePacket() {
  if (pointerStart == nullptr || spReader.isNull() || timeReader == nullptr) {
    return RESULT_FAILED;
  }
  ReturnCode result = spReader.checkLength();
  if (result != RESULT_OK) {
    return result;
  }
  uint16_t dataLen = spReader.getDataLengthField();
  if (dataLen < ecss::TM_MIN_DATA_LENGTH_FIELD) {
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  const uint8_t* header = pointerStart + ccsds::HEADER_LEN;
  result = timeReader->readStamp(pointerStart + ecss::TM_TIME_STAMP_OFFSET,
                                 static_cast<size_t>(dataLen) - 6);
  if (result != RESULT_OK) {
    return result;
  }
  size_t stampSize = timeReader->getStampSize();
  // The source data length must not wrap when the stamp claims more than the packet holds.
  if (spReader.getBufferSize() < stampSize + ecss::TM_TIME_STAMP_OFFSET ||
      dataLen < stampSize + ecss::TM_MIN_DATA_LENGTH_FIELD) {
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  secHeader = header;
  sourceDataLen = dataLen - stampSize - ecss::TM_MIN_DATA_LENGTH_FIELD;
  sourceData = sourceDataLen != 0 ? pointerStart + ecss::TM_TIME_STAMP_OFFSET + stampSize : nullptr;
  // The packet is dataLen + 7 bytes long and ends with the two CRC bytes: a field of 20 puts the
  // CRC at offset 25.
  crcField = pointerStart + dataLen + 5;
  return RESULT_OK;
}

bool PusTmReader::isNull() const { return spReader.isNull() || secHeader == nullptr; }

uint8_t PusTmReader::getPusVersion() const {
  return secHeader != nullptr ? static_cast<uint8_t>(secHeader[0] >> 4) : 0;
}

uint8_t PusTmReader::getTimeReferenceStatus() const {
  return secHeader != nullptr ? static_cast<uint8_t>(secHeader[0] & 0x0F) : 0;
}

uint8_t PusTmReader::getService() const { return secHeader != nullptr ? secHeader[1] : 0; }

uint8_t PusTmReader::getSubservice() const { return secHeader != nullptr ? secHeader[2] : 0; }

uint16_t PusTmReader::getMessageTypeCounter() const {
  return secHeader != nullptr ? SerialCodec::fromBytes<uint16_t>(secHeader + 3, ByteOrder::BIG) : 0;
}

uint16_t PusTmReader::getDestinationId() const {
  return secHeader != nullptr ? SerialCodec::fromBytes<uint16_t>(secHeader + 5, ByteOrder::BIG) : 0;
}

PusTmZeroCopyWriter::PusTmZeroCopyWriter(TimeReaderIF* timeReader, uint8_t* data, size_t size)
    : PusTmReader(timeReader, data, size), writable(data) {}

// Changes a header byte range the CRC covers, so writeCrc has to follow it.
void PusTmZeroCopyWriter::setSequenceCount(uint16_t count) {
  if (isNull()) {
    return;
  }
  ccsds::writeSequenceCount(writable, count);
}

void PusTmZeroCopyWriter::writeCrc() {
  if (isNull()) {
    return;
  }
  // The CRC runs over everything before its own two bytes and is stored high byte first, as 0x12,
  // 0x34 for 0x1234.
  size_t crcOffset = getTotalPacketLength() - 2;
  uint16_t crc = computeCrc16(writable, crcOffset, 0xFFFF);
  writable[crcOffset] = static_cast<uint8_t>(crc >> 8);
  writable[crcOffset + 1] = static_cast<uint8_t>(crc & 0xFF);
}
