/*
 * Lays a view over a packet in foreign memory without copying it. The pointers are stored before
 * the length is checked, so a failed check still leaves the view on the new buffer, which must
 * outlive it.
 */
#include "framework/tmtc/packets/ccsds/SpacePacketReader.h"

SpacePacketReader::SpacePacketReader(const uint8_t* buffer, size_t size) {
  setPointers(buffer, size);
}

void SpacePacketReader::setPointers(const uint8_t* data, size_t size) {
  buffer = data;
  bufferSize = size;
  // A buffer of exactly 6 bytes has a readable header but no data field, hence the strict
  // comparison.
  packetDataField =
      (data != nullptr && size > ccsds::HEADER_LEN) ? data + ccsds::HEADER_LEN : nullptr;
}

PacketIdWord SpacePacketReader::getPacketIdWord() const {
  return headerReadable() ? ccsds::readPacketIdWord(buffer) : 0;
}

SeqCtrlWord SpacePacketReader::getSeqCtrlWord() const {
  return headerReadable() ? ccsds::readSeqCtrlWord(buffer) : 0;
}

uint16_t SpacePacketReader::getDataLengthField() const {
  return headerReadable() ? ccsds::readDataLengthField(buffer) : 0;
}

ReturnCode SpacePacketReader::checkLength() const {
  if (buffer == nullptr) {
    return RESULT_FAILED;
  }
  // A length field of 6 announces 13 bytes, so 12 are too few. Surplus bytes after the packet are
  // accepted.
  if (bufferSize < ccsds::HEADER_LEN || bufferSize < getTotalPacketLength()) {
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  return RESULT_OK;
}

ReturnCode SpacePacketReader::redirectData(const uint8_t* data, size_t size, void* args) {
  (void)args;
  setPointers(data, size);
  return checkLength();
}
