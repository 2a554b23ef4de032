#pragma once

#include "framework/core/timemanager/TimeReaderIF.h"
#include "framework/tmtc/packets/PacketIFs.h"
#include "framework/tmtc/packets/ccsds/SpacePacketReader.h"
#include "framework/tmtc/packets/pus/PusIF.h"

// Reads a PUS telemetry packet in place; the time reader measures and decodes its stamp.
// The secondary header getters give 0 until a parse succeeded.
class PusTmReader : public PusTmIF,
                    public RawUserDataReaderIF,
                    public ReadablePacketIF,
                    public RedirectableDataPointerIF {
 public:
  PusTmReader(TimeReaderIF* timeReader, const uint8_t* data, size_t size);

  // RESULT_FAILED without buffer or time reader; SERIALIZE_STREAM_TOO_SHORT when the buffer
  // holds less than the packet announces or the packet has no room for its secondary header,
  // stamp and CRC; the time reader's own code when the stamp cannot be read.
  ReturnCode parsePacket();
  bool isNull() const;

  PacketIdWord getPacketIdWord() const override { return spReader.getPacketIdWord(); }
  SeqCtrlWord getSeqCtrlWord() const override { return spReader.getSeqCtrlWord(); }
  uint16_t getDataLengthField() const override { return spReader.getDataLengthField(); }

  uint8_t getPusVersion() const override;
  uint8_t getTimeReferenceStatus() const override;
  uint8_t getService() const override;
  uint8_t getSubservice() const override;
  uint16_t getMessageTypeCounter() const override;
  uint16_t getDestinationId() const override;

  const uint8_t* getRawPacket() const override { return pointerStart; }
  const uint8_t* getUserData() const override { return sourceData; }
  size_t getUserDataLength() const override { return sourceDataLen; }
  using RedirectableDataPointerIF::redirectData;
  ReturnCode redirectData(const uint8_t* data, size_t size, void* args) override;
  TimeReaderIF* getTimeReader() const { return timeReader; }

 protected:
  const uint8_t* pointerStart = nullptr;
  const uint8_t* secHeader = nullptr;
  const uint8_t* sourceData = nullptr;
  const uint8_t* crcField = nullptr;

 private:
  SpacePacketReader spReader;
  size_t sourceDataLen = 0;
  TimeReaderIF* timeReader = nullptr;
};

// The same view over a writable buffer, for the TM funnel that numbers a stored packet and
// gives it its CRC in place.
class PusTmZeroCopyWriter : public PusTmReader {
 public:
  PusTmZeroCopyWriter(TimeReaderIF* timeReader, uint8_t* data, size_t size);

  // Both do nothing until a parse succeeded.
  void setSequenceCount(uint16_t count);
  void writeCrc();

 private:
  uint8_t* writable;
};
