/*
 * Holds the header values of one telemetry packet together with pointers to its time stamper and
 * source data, and writes them out on request. The length is not computed on demand but kept in
 * the space packet header, so each setter that affects it refreshes it. Stamper and source data
 * must outlive the last serialize call.
 */
#pragma once

#include "framework/core/serialize/SerializeIF.h"
#include "framework/core/timemanager/TimeStamperIF.h"
#include "framework/tmtc/packets/PacketIFs.h"
#include "framework/tmtc/packets/ccsds/SpacePacketCreator.h"
#include "framework/tmtc/packets/pus/PusIF.h"

// Serialises a PUS telemetry packet into a caller's buffer. Source data is referenced, not
// owned, and copied only when serialising. Valid once its APID is set.
class PusTmCreator : public SerializeIF, public PusTmIF, public CustomUserDataIF {
 public:
  PusTmCreator();

  using SerializeIF::deserialize;
  using SerializeIF::serialize;
  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override;
  // The total packet length.
  size_t serializedLength() const override;
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override;

  PacketIdWord getPacketIdWord() const override { return spCreator.getPacketIdWord(); }
  SeqCtrlWord getSeqCtrlWord() const override { return spCreator.getSeqCtrlWord(); }
  uint16_t getDataLengthField() const override { return spCreator.getDataLengthField(); }
  uint8_t getPusVersion() const override { return pusVersion; }
  uint8_t getService() const override { return service; }
  uint8_t getSubservice() const override { return subservice; }
  uint8_t getTimeReferenceStatus() const override { return timeRefStatus; }
  uint16_t getMessageTypeCounter() const override { return messageTypeCounter; }
  uint16_t getDestinationId() const override { return destinationId; }

  // Raw and serialisable source data exclude each other: the later call replaces what the earlier
  // one set.
  ReturnCode setRawUserData(const uint8_t* data, size_t len) override;
  ReturnCode setSerializableUserData(const SerializeIF& serializable) override;

  void setApid(uint16_t apid) { spCreator.setApid(apid); }
  void setService(uint8_t value) { service = value; }
  void setSubservice(uint8_t value) { subservice = value; }
  void setMessageTypeCounter(uint16_t value) { messageTypeCounter = value; }
  void setTimeStamper(TimeStamperIF& stamper);
  // The packet keeps its length; only the content of the CRC field is left to a later stage, which
  // suits packets whose header still changes.
  void disableCrcCalculation() { calcCrc = false; }
  bool crcCalculationEnabled() const { return calcCrc; }
  // Public so that a caller can refresh the length after the referenced stamp or source data
  // changed its size.
  void updateDataLengthField();
  const SpacePacketCreator& getSpacePacketCreator() const { return spCreator; }

 private:
  enum class UserDataKind : uint8_t { NONE, RAW, SERIALIZABLE };

  uint8_t service = 0;
  uint8_t subservice = 0;
  // Not owned; while it is null the packet carries no stamp.
  TimeStamperIF* timeStamper = nullptr;
  uint8_t pusVersion = PUS_VERSION_2;
  uint8_t timeRefStatus = 0;
  uint16_t messageTypeCounter = 0;
  uint16_t destinationId = 0;
  // Tells which of the two source data pointers counts; the setters null the other one.
  UserDataKind dataKind = UserDataKind::NONE;
  const uint8_t* rawData = nullptr;
  const SerializeIF* serializableData = nullptr;
  size_t rawDataLen = 0;
  bool calcCrc = true;
  SpacePacketCreator spCreator;
};
