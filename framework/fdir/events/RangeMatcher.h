/*
 * Tests a number against two bounds and a flag, and converts these three to and from bytes. The
 * bounds are kept as given, without ordering them, and comparison, serialisation and matching all
 * use those raw values.
 */
#pragma once

#include "framework/core/serialize/SerialCodec.h"
#include "framework/fdir/events/SerializeableMatcherIF.h"

// Accepts the closed range lower..upper, or, inverted, everything outside it. Comparisons are
// on the unsigned type T, so values with the top bit set are large numbers.
template <typename T>
class RangeMatcher : public SerializeableMatcherIF<T> {
 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;

  // Two bounds and one byte for the flag: 5 bytes for a 16-bit T, 9 for a 32-bit T.
  static constexpr size_t SERIALIZED_SIZE = 2 * sizeof(T) + 1;

  // A default range is 0..0, not inverted, and accepts only 0.
  RangeMatcher() = default;
  RangeMatcher(T lowerBound, T upperBound, bool inverted = false)
      : inverted(inverted), lowerBound(lowerBound), upperBound(upperBound) {}

  bool match(T value) override {
    // For 10..20 inverted, 9 and 21 pass while 10 and 20 do not.
    if (inverted) {
      return value < lowerBound || value > upperBound;
    }
    return lowerBound <= value && value <= upperBound;
  }

  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                       ByteOrder order) const override {
    // The order lower, upper, flag is the byte format, and deserialize must read it the same way.
    ReturnCode result = SerialCodec::serialize(&lowerBound, buffer, size, maxSize, order);
    if (result != RESULT_OK) {
      return result;
    }
    result = SerialCodec::serialize(&upperBound, buffer, size, maxSize, order);
    if (result != RESULT_OK) {
      return result;
    }
    return SerialCodec::serialize(&inverted, buffer, size, maxSize, order);
  }

  size_t serializedLength() const override { return SERIALIZED_SIZE; }

  // Reads all fields or nothing.
  ReturnCode deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) override {
    if (buffer == nullptr || *buffer == nullptr || size == nullptr) {
      return RESULT_FAILED;
    }
    // Checking the whole length up front keeps a short buffer from changing only some of the
    // fields.
    if (*size < SERIALIZED_SIZE) {
      return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
    }
    SerialCodec::deserialize(&lowerBound, buffer, size, order);
    SerialCodec::deserialize(&upperBound, buffer, size, order);
    return SerialCodec::deserialize(&inverted, buffer, size, order);
  }

  bool isInverted() const { return inverted; }
  T lower() const { return lowerBound; }
  T upper() const { return upperBound; }

  // Compares the stored values, not the accepted sets: 5..3 and 9..7 both accept nothing, yet they
  // differ.
  bool sameRange(const RangeMatcher& other) const {
    return inverted == other.inverted && lowerBound == other.lowerBound &&
           upperBound == other.upperBound;
  }

 private:
  bool inverted = false;
  T lowerBound = 0;
  T upperBound = 0;
};
