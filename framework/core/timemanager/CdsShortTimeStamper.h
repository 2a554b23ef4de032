#pragma once

#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/timemanager/CcsdsTimeCodec.h"
#include "framework/core/timemanager/TimeReaderIF.h"
#include "framework/core/timemanager/TimeStamperIF.h"

// TIME_STAMPER: writes the 7-byte CDS short stamp of the current real time into telemetry and
// reads such stamps back.
class CdsShortTimeStamper : public TimeStamperIF, public TimeReaderIF, public SystemObject {
 public:
  static constexpr size_t STAMP_SIZE = CdsShortTimeCode::SIZE;

  explicit CdsShortTimeStamper(ObjectId objectId);

  using SerializeIF::deserialize;
  using SerializeIF::serialize;
  // The stamp is big-endian whatever the order asked for.
  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override;
  size_t serializedLength() const override { return STAMP_SIZE; }
  // Not supported: stamps are read with readStamp.
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override;

  ReturnCode writeStamp(uint8_t* buffer, size_t maxSize) override;
  size_t getStampSize() const override { return STAMP_SIZE; }
  ReturnCode readStamp(const uint8_t* buffer, size_t maxSize) override;
  timeval& getReadTime() override { return readTime; }

 private:
  // The stamp of now, held to the range a reader takes; a clock that cannot be read gives its
  // earliest time.
  static CdsShortTimeCode currentStamp();

  timeval readTime{};
};
