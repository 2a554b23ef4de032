#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/tmtc/packets/ccsds/ccsdsHeader.h"

// Read access to the primary header of a space packet. Implementations give the three words;
// every other field is derived from them here.
class SpacePacketIF {
 public:
  virtual ~SpacePacketIF() = default;

  // Packet identification without the version bits (type bit 12, secondary header bit 11,
  // APID bits 0-10).
  virtual PacketIdWord getPacketIdWord() const = 0;
  virtual SeqCtrlWord getSeqCtrlWord() const = 0;
  virtual uint16_t getDataLengthField() const = 0;

  virtual PacketId getPacketIdFields() const { return PacketId::fromRaw(getPacketIdWord()); }
  virtual PacketSeqCtrl getSeqCtrlFields() const {
    return PacketSeqCtrl::fromRaw(getSeqCtrlWord());
  }
  virtual Apid getApid() const { return getPacketIdWord() & 0x7FF; }
  // Bits 13-15 of the identification word: 0 for every word without version bits.
  virtual uint8_t getCcsdsVersion() const {
    return static_cast<uint8_t>((getPacketIdWord() >> 13) & 0x07);
  }
  virtual uint8_t getPacketType() const {
    return static_cast<uint8_t>((getPacketIdWord() >> 12) & 0x01);
  }
  virtual bool isTelecommand() const { return getPacketType() == ccsds::PACKET_TYPE_TC; }
  virtual bool isTelemetry() const { return !isTelecommand(); }
  virtual bool hasSecondaryHeader() const { return ((getPacketIdWord() >> 11) & 0x01) != 0; }
  virtual uint8_t getSequenceFlags() const { return static_cast<uint8_t>(getSeqCtrlWord() >> 14); }
  virtual uint16_t getSequenceCount() const {
    return getSeqCtrlWord() & ccsds::SEQUENCE_COUNT_MASK;
  }
  virtual size_t getTotalPacketLength() const {
    return static_cast<size_t>(getDataLengthField()) + 7;
  }
};
