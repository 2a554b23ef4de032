#pragma once

#include "framework/tmtc/packets/PacketIFs.h"
#include "framework/tmtc/packets/ccsds/SpacePacketReader.h"
#include "framework/tmtc/packets/pus/PusIF.h"

// Reads a PUS telecommand in place. Point it at a buffer (setBuffer), then parsePacket; the
// secondary header getters give 0 until a parse succeeded.
class PusTcReader : public PusTcIF,
                    public RawUserDataReaderIF,
                    public ReadablePacketIF,
                    public RedirectableDataPointerIF {
 public:
  PusTcReader() = default;
  PusTcReader(const uint8_t* data, size_t size);

  ReturnCode setBuffer(const uint8_t* data, size_t size);
  using RedirectableDataPointerIF::redirectData;
  ReturnCode redirectData(const uint8_t* data, size_t size, void* args) override;

  // RESULT_FAILED without a buffer; SERIALIZE_STREAM_TOO_SHORT when the buffer holds less than
  // the packet announces or the data length field leaves no room for the secondary header and
  // the CRC (below 6). Neither the CRC nor the header fields are checked.
  ReturnCode parsePacket();

  PacketIdWord getPacketIdWord() const override { return spReader.getPacketIdWord(); }
  SeqCtrlWord getSeqCtrlWord() const override { return spReader.getSeqCtrlWord(); }
  uint16_t getDataLengthField() const override { return spReader.getDataLengthField(); }

  uint8_t getPusVersion() const override;
  uint8_t getAckFlags() const override;
  uint8_t getService() const override;
  uint8_t getSubservice() const override;
  uint16_t getSourceId() const override;

  const uint8_t* getRawPacket() const override { return pointerStart; }
  const uint8_t* getUserData() const override { return appData; }
  size_t getUserDataLength() const override { return appDataLen; }
  const uint8_t* getCrcField() const { return crcField; }

 private:
  SpacePacketReader spReader;
  const uint8_t* pointerStart = nullptr;
  const uint8_t* secHeader = nullptr;
  const uint8_t* appData = nullptr;
  const uint8_t* crcField = nullptr;
  size_t appDataLen = 0;
};
