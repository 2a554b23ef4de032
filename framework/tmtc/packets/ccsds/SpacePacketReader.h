#pragma once

#include "framework/tmtc/packets/PacketIFs.h"
#include "framework/tmtc/packets/ccsds/SpacePacketIF.h"

// Reads a space packet in place in a buffer owned by someone else.
//
// The header getters give 0 while the buffer cannot hold a primary header, so a view of a short
// element never reads beyond it.
class SpacePacketReader : public SpacePacketIF,
                          public ReadablePacketIF,
                          public RedirectableDataPointerIF {
 public:
  SpacePacketReader() = default;
  SpacePacketReader(const uint8_t* buffer, size_t size);

  PacketIdWord getPacketIdWord() const override;
  SeqCtrlWord getSeqCtrlWord() const override;
  uint16_t getDataLengthField() const override;
  const uint8_t* getRawPacket() const override { return buffer; }
  using RedirectableDataPointerIF::redirectData;
  ReturnCode redirectData(const uint8_t* data, size_t size, void* args) override;

  // RESULT_FAILED without a buffer; SERIALIZE_STREAM_TOO_SHORT when the buffer holds less than
  // a primary header or less than the packet announces.
  ReturnCode checkLength() const;
  ReturnCode setBuffer(const uint8_t* data, size_t size) { return redirectData(data, size); }
  const uint8_t* getPacketDataField() const { return packetDataField; }
  size_t getBufferSize() const { return bufferSize; }
  bool isNull() const { return buffer == nullptr; }

 private:
  bool headerReadable() const { return buffer != nullptr && bufferSize >= ccsds::HEADER_LEN; }
  void setPointers(const uint8_t* data, size_t size);

  const uint8_t* buffer = nullptr;
  const uint8_t* packetDataField = nullptr;
  size_t bufferSize = 0;
};
