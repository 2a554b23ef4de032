/*
 * Converts between the bytes of a primary header and its fields. The free functions work on a raw
 * header at fixed offsets, while the two classes hold one word each as fields and move a buffer
 * pointer and a size along as they are serialised or deserialised. The masks in raw() and
 * fromRaw() keep neighbouring bit fields apart.
 */
#include "framework/tmtc/packets/ccsds/ccsdsHeader.h"

#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serialize/SerialCodec.h"

namespace ccsds {

PacketIdWord readPacketIdWord(const uint8_t* header) {
  // The mask drops the three version bits: bytes 0x38 0x42 give 0x1842.
  return static_cast<PacketIdWord>(SerialCodec::fromBytes<uint16_t>(header, ByteOrder::BIG) &
                                   0x1FFF);
}

SeqCtrlWord readSeqCtrlWord(const uint8_t* header) {
  return SerialCodec::fromBytes<uint16_t>(header + 2, ByteOrder::BIG);
}

uint16_t readDataLengthField(const uint8_t* header) {
  return SerialCodec::fromBytes<uint16_t>(header + 4, ByteOrder::BIG);
}

void writeSequenceCount(uint8_t* header, uint16_t count) {
  // Bits of the count above 13 are cut off, so 0x4000 is written as 0. With flags 0xC0, a count of
  // 0x1234 gives the bytes 0xD2 0x34.
  header[2] = static_cast<uint8_t>((header[2] & 0xC0) | ((count >> 8) & 0x3F));
  header[3] = static_cast<uint8_t>(count & 0xFF);
}

}  // namespace ccsds

namespace {

// Lets serialize() be called without a size; the count then starts at 0 for that call, and so does
// the check against maxSize.
size_t* countOrLocal(size_t* size, size_t& local) { return size != nullptr ? size : &local; }

// The identification and sequence words are read high byte first, whatever the order asked.
ReturnCode readWord(const uint8_t** buffer, size_t* size, uint16_t& word) {
  if (buffer == nullptr || size == nullptr) {
    return RESULT_FAILED;
  }
  ByteReader reader(*buffer, *size);
  ReturnCode result = reader.readBig(word);
  // The caller's pointer and size move only after a successful read, so a failed one can be
  // retried from the same place.
  if (result == RESULT_OK) {
    *buffer = reader.current();
    *size = reader.remaining();
  }
  return result;
}

}  // namespace

PacketIdWord PacketId::raw() const {
  // Oversized fields are cut to their width, so an APID of 0x800 becomes 0 and does not spill into
  // the secondary header flag.
  return static_cast<PacketIdWord>(((packetType & 0x1) << 12) |
                                   ((secondaryHeaderFlag ? 1 : 0) << 11) | (apid & 0x7FF));
}

PacketId PacketId::fromRaw(uint16_t word) {
  return PacketId(static_cast<uint8_t>((word >> 12) & 0x1), ((word >> 11) & 0x1) != 0,
                  static_cast<Apid>(word & 0x7FF));
}

ReturnCode PacketId::serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                               ByteOrder order) const {
  (void)order;  // the identification is always written high byte first
  size_t local = 0;
  size_t* count = countOrLocal(size, local);
  // Must come before the write below, which also reads the first byte to keep its upper three
  // bits. That byte therefore needs a defined value beforehand.
  if (!serialFits(*count, 2, maxSize)) {
    return SERIALIZE_BUFFER_TOO_SHORT;
  }
  PacketIdWord word = raw();
  // The version bits belong to whoever fills in the rest of the header.
  (*buffer)[0] = static_cast<uint8_t>(((*buffer)[0] & 0xE0) | ((word >> 8) & 0x1F));
  (*buffer)[1] = static_cast<uint8_t>(word & 0xFF);
  *buffer += 2;
  *count += 2;
  return RESULT_OK;
}

ReturnCode PacketId::deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) {
  (void)order;
  uint16_t word = 0;
  ReturnCode result = readWord(buffer, size, word);
  // On failure the object keeps its former fields.
  if (result == RESULT_OK) {
    *this = fromRaw(word);
  }
  return result;
}

SeqCtrlWord PacketSeqCtrl::raw() const {
  // Flags 3 and count 5 give 0xC005; fromRaw() splits that back into the same two values.
  return static_cast<SeqCtrlWord>(((seqFlags & 0x3) << 14) | (seqCount & 0x3FFF));
}

PacketSeqCtrl PacketSeqCtrl::fromRaw(uint16_t word) {
  return PacketSeqCtrl(static_cast<uint8_t>(word >> 14), static_cast<uint16_t>(word & 0x3FFF));
}

ReturnCode PacketSeqCtrl::serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                                    ByteOrder order) const {
  size_t local = 0;
  size_t* count = countOrLocal(size, local);
  if (!serialFits(*count, 2, maxSize)) {
    return SERIALIZE_BUFFER_TOO_SHORT;
  }
  SerialCodec::toBytes(raw(), *buffer, order);
  *buffer += 2;
  *count += 2;
  return RESULT_OK;
}

ReturnCode PacketSeqCtrl::deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) {
  (void)order;
  uint16_t word = 0;
  ReturnCode result = readWord(buffer, size, word);
  if (result == RESULT_OK) {
    *this = fromRaw(word);
  }
  return result;
}
