#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/datapool/LocalPoolDataSetBase.h"
#include "framework/datapool/LocalPoolVector.h"

// Reading a table image as the remote parameter client fills it: every element in host order at
// its table address. The image always has the table's full size, so addresses are in range.
namespace gsimage {

template <typename T>
T at(const uint8_t* image, size_t address) {
  T value;
  std::memcpy(&value, image + address, sizeof(T));
  return value;
}

template <typename T, uint16_t N>
void copyVector(LocalPoolVector<T, N>& vector, const uint8_t* image, size_t address) {
  for (uint16_t i = 0; i < N; i++) {
    vector[i] = at<T>(image, address + i * sizeof(T));
  }
}

// Raw tenths of a degree to degrees, computed in double as the devices' tools do.
inline float tenths(int16_t raw) { return static_cast<float>(raw * 0.1); }

inline void makeValid(LocalPoolDataSetBase& set) {
  if (!set.isDataValid()) {
    set.setDataValid(true, true);
  }
}

}  // namespace gsimage
