/*
 * Turns the current real time into a seven-byte stamp and decodes received ones. Both serialize
 * and writeStamp take their bytes from currentStamp, which reads the clock anew on each call and
 * uses no object state. In the other direction, readStamp has the decoder fill readTime, the one
 * value getReadTime hands out.
 */
#include "framework/core/timemanager/CdsShortTimeStamper.h"

#include <cstring>

#include "framework/core/timemanager/SystemClock.h"

CdsShortTimeStamper::CdsShortTimeStamper(ObjectId objectId) : SystemObject(objectId) {}

CdsShortTimeCode CdsShortTimeStamper::currentStamp() {
  timeval now{};
  if (SystemClock::readRealtime(now) != RESULT_OK) {
    // Zero is 1970-01-01, one day before the earliest stamp a reader takes, so the range check
    // below moves a failed read to that earliest time.
    now = timeval{};
  }
  // Every stamp written must be one a reader takes: a telemetry packet whose stamp the TM
  // reader refuses is lost on its way down. Times outside the range stamp as its nearest end.
  if (!CcsdsTimeCodec::fitsCdsShort(now)) {
    const timeval earliest = CcsdsTimeCodec::cdsShortEarliest();
    const bool early = now.tv_sec < earliest.tv_sec ||
                       (now.tv_sec == earliest.tv_sec && now.tv_usec < earliest.tv_usec);
    now = early ? earliest : CcsdsTimeCodec::cdsShortLatest();
  }
  CdsShortTimeCode stamp{};
  CcsdsTimeCodec::timevalToCdsShort(now, stamp);
  return stamp;
}

ReturnCode CdsShortTimeStamper::serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                                          ByteOrder) const {
  if (buffer == nullptr || *buffer == nullptr) return RESULT_FAILED;
  // A null size counts as nothing written yet; the buffer still advances, but no total is
  // reported.
  size_t written = size != nullptr ? *size : 0;
  if (!serialFits(written, STAMP_SIZE, maxSize)) {
    return SERIALIZE_BUFFER_TOO_SHORT;
  }
  const CdsShortTimeCode stamp = currentStamp();
  std::memcpy(*buffer, &stamp, STAMP_SIZE);
  *buffer += STAMP_SIZE;
  if (size != nullptr) *size += STAMP_SIZE;
  return RESULT_OK;
}

ReturnCode CdsShortTimeStamper::deserialize(const uint8_t**, size_t*, ByteOrder) {
  return RESULT_FAILED;
}

ReturnCode CdsShortTimeStamper::writeStamp(uint8_t* buffer, size_t maxSize) {
  if (buffer == nullptr) return RESULT_FAILED;
  if (maxSize < STAMP_SIZE) return SERIALIZE_BUFFER_TOO_SHORT;
  const CdsShortTimeCode stamp = currentStamp();
  std::memcpy(buffer, &stamp, STAMP_SIZE);
  return RESULT_OK;
}

ReturnCode CdsShortTimeStamper::readStamp(const uint8_t* buffer, size_t maxSize) {
  if (buffer == nullptr || maxSize < STAMP_SIZE) return SERIALIZE_STREAM_TOO_SHORT;
  // The decoder is given all of maxSize, not just the stamp's seven bytes.
  return CcsdsTimeCodec::anyToTimeval(readTime, buffer, nullptr, maxSize);
}
