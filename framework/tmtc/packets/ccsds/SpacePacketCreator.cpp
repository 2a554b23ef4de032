/*
 * Builds the 6-byte primary header from separately held fields and writes it as three 16-bit
 * words. The constructor and the setters for APID and sequence count refresh a validity flag, and
 * serialize() refuses to write while it is false. Reading a header back is not supported.
 */
#include "framework/tmtc/packets/ccsds/SpacePacketCreator.h"

#include <cstring>

SpacePacketCreator::SpacePacketCreator(PacketId id, PacketSeqCtrl seqCtrl, uint16_t dataLen,
                                       uint8_t version)
    : packetId(id), seqCtrl(seqCtrl), dataLen(dataLen), version(version) {
  checkFieldsValid();
}

void SpacePacketCreator::checkFieldsValid() {
  // Checks both fields together, so correcting one does not make the creator valid while the other
  // is still out of range.
  valid = packetId.apid <= ccsds::APID_MAX && seqCtrl.seqCount <= ccsds::SEQUENCE_COUNT_MASK;
}

void SpacePacketCreator::setApid(uint16_t apid) {
  if (apid <= ccsds::APID_MAX) {
    packetId.apid = apid;
  }
  checkFieldsValid();
}

void SpacePacketCreator::setSequenceCount(uint16_t count) {
  if (count <= ccsds::SEQUENCE_COUNT_MASK) {
    seqCtrl.seqCount = count;
  }
  checkFieldsValid();
}

ReturnCode SpacePacketCreator::serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                                         ByteOrder order) const {
  if (!valid) {
    return RESULT_FAILED;
  }
  size_t local = 0;
  size_t* count = size != nullptr ? size : &local;
  // For version 0, type 1, secondary header flag set and APID 0x42 the first word is 0x1000 |
  // 0x0800 | 0x42 = 0x1842.
  const uint16_t words[3] = {
      static_cast<uint16_t>(((version & 0x7) << 13) | ((packetId.packetType & 0x1) << 12) |
                            ((packetId.secondaryHeaderFlag ? 1 : 0) << 11) |
                            (packetId.apid & 0x7FF)),
      seqCtrl.raw(), dataLen};
  for (uint16_t word : words) {
    // Checked per word: if the space runs out midway, the earlier words are already written and
    // the pointer and count have moved past them.
    if (!serialFits(*count, 2, maxSize)) {
      return SERIALIZE_BUFFER_TOO_SHORT;
    }
    if (order == ByteOrder::BIG) {
      (*buffer)[0] = static_cast<uint8_t>(word >> 8);
      (*buffer)[1] = static_cast<uint8_t>(word & 0xFF);
    } else {
      std::memcpy(*buffer, &word, 2);
    }
    *buffer += 2;
    *count += 2;
  }
  return RESULT_OK;
}

ReturnCode SpacePacketCreator::deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) {
  (void)buffer;
  (void)size;
  (void)order;
  return RESULT_FAILED;
}
