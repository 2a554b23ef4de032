#pragma once

#include <cmath>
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

constexpr int32_t INT24_MIN = -0x800000;
constexpr int32_t INT24_MAX = 0x7FFFFF;

}  // namespace sensors
