/*
 * Holds the primary header fields of a packet under construction and offers them both through the
 * read interface and as serialised bytes. Only the 6 header bytes are produced; the packet data
 * must be appended by the user.
 */
#pragma once

#include "framework/core/serialize/SerializeIF.h"
#include "framework/tmtc/packets/ccsds/SpacePacketIF.h"

// Writes a primary header. Valid exactly while the APID and the sequence count are in range.
class SpacePacketCreator : public SpacePacketIF, public SerializeIF {
 public:
  SpacePacketCreator() = default;
  SpacePacketCreator(PacketId id, PacketSeqCtrl seqCtrl, uint16_t dataLen, uint8_t version = 0);

  PacketIdWord getPacketIdWord() const override { return packetId.raw(); }
  SeqCtrlWord getSeqCtrlWord() const override { return seqCtrl.raw(); }
  uint16_t getDataLengthField() const override { return dataLen; }

  using SerializeIF::deserialize;
  using SerializeIF::serialize;
  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override;
  size_t serializedLength() const override { return ccsds::HEADER_LEN; }
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override;

  bool isValid() const { return valid; }
  // Out-of-range values are ignored (the old value stays).
  void setApid(uint16_t apid);
  void setSequenceCount(uint16_t count);
  void setSequenceFlags(uint8_t flags) { seqCtrl.seqFlags = flags; }
  // Takes the raw field value, which is the total packet length minus 7: a 13-byte packet needs 6.
  void setDataLengthField(uint16_t len) { dataLen = len; }
  void setPacketType(uint8_t type) { packetId.packetType = type; }
  // Can only set the flag; clearing it takes a new creator.
  void setSecondaryHeaderFlag() { packetId.secondaryHeaderFlag = true; }
  void setPacketVersion(uint8_t version) { this->version = version; }

 private:
  void checkFieldsValid();

  // Starts false although the default fields are in range. A default-constructed creator can be
  // serialised only after setApid() or setSequenceCount() has run the check.
  bool valid = false;
  PacketId packetId;
  PacketSeqCtrl seqCtrl;
  uint16_t dataLen = 0;
  uint8_t version = 0;
};
