#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

// What the sensor conversions of several chips share.
namespace sensors {

// The nearest count to a value, saturated to a register's range (the inverse conversions of the
// simulators; a NaN reads as the minimum).
inline int32_t nearestCount(double counts, int32_t min, int32_t max) {
  double rounded = std::round(counts);
  if (!(rounded > min)) {
    return min;
  }
  if (rounded >= max) {
    return max;
  }
  return static_cast<int32_t>(rounded);
}

template <typename T>
T saturatedCounts(double counts) {
  return static_cast<T>(
      nearestCount(counts, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// A chip that does not drive its data line reads as the line's idle level: all ones (pull-up)
// or, with the line stuck low, all zeros. True when every byte of the data stands at `level`.
inline bool dataLineStuckAt(const uint8_t* data, size_t length, uint8_t level) {
  return data != nullptr && length > 0 &&
         std::all_of(data, data + length, [level](uint8_t byte) { return byte == level; });
}

// Data bytes no live chip answers: all ones, or all zeros where the chip cannot answer that.
inline bool readsAsDeadChip(const uint8_t* data, size_t length, bool zerosPossible = false) {
  return dataLineStuckAt(data, length, 0xFF) ||
         (!zerosPossible && dataLineStuckAt(data, length, 0x00));
}

constexpr int32_t INT24_MIN = -0x800000;
constexpr int32_t INT24_MAX = 0x7FFFFF;

}  // namespace sensors
