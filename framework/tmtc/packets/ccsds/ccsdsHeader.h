#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/serialize/SerializeIF.h"

// Fields of the 6-byte CCSDS space packet primary header.
using Apid = uint16_t;
// Bytes 0-1 without the three version bits: packet type bit 12, secondary header flag bit 11,
// APID bits 0-10.
using PacketIdWord = uint16_t;
// Bytes 2-3: sequence flags bits 14-15, sequence count bits 0-13.
using SeqCtrlWord = uint16_t;

namespace ccsds {

constexpr size_t HEADER_LEN = 6;
constexpr Apid APID_MAX = 0x7FF;
constexpr uint16_t SEQUENCE_COUNT_MASK = 0x3FFF;
constexpr uint8_t PACKET_TYPE_TM = 0;
constexpr uint8_t PACKET_TYPE_TC = 1;

// The raw helpers below need at least HEADER_LEN readable bytes.
PacketIdWord readPacketIdWord(const uint8_t* header);
SeqCtrlWord readSeqCtrlWord(const uint8_t* header);
uint16_t readDataLengthField(const uint8_t* header);
// Replaces the 14-bit sequence count, keeping the two sequence flag bits.
void writeSequenceCount(uint8_t* header, uint16_t count);

}  // namespace ccsds

// Packet identification as fields (serialised as 2 bytes, always high byte first).
class PacketId : public SerializeIF {
 public:
  PacketId() = default;
  PacketId(uint8_t packetType, bool secondaryHeaderFlag, Apid apid)
      : packetType(packetType), secondaryHeaderFlag(secondaryHeaderFlag), apid(apid) {}

  // The 13-bit word without version bits.
  PacketIdWord raw() const;
  static PacketId fromRaw(uint16_t word);

  using SerializeIF::deserialize;
  using SerializeIF::serialize;
  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override;
  size_t serializedLength() const override { return 2; }
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override;

  bool operator==(const PacketId& other) const {
    return packetType == other.packetType && secondaryHeaderFlag == other.secondaryHeaderFlag &&
           apid == other.apid;
  }

  uint8_t packetType = 0;
  bool secondaryHeaderFlag = false;
  Apid apid = 0;
};

// Packet sequence control as fields.
class PacketSeqCtrl : public SerializeIF {
 public:
  PacketSeqCtrl() = default;
  PacketSeqCtrl(uint8_t seqFlags, uint16_t seqCount) : seqFlags(seqFlags), seqCount(seqCount) {}

  SeqCtrlWord raw() const;
  static PacketSeqCtrl fromRaw(uint16_t word);

  using SerializeIF::deserialize;
  using SerializeIF::serialize;
  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override;
  size_t serializedLength() const override { return 2; }
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override;

  bool operator==(const PacketSeqCtrl& other) const {
    return seqFlags == other.seqFlags && seqCount == other.seqCount;
  }

  uint8_t seqFlags = 0;
  uint16_t seqCount = 0;
};
