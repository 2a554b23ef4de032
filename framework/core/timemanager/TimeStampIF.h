#pragma once

#include <cstddef>

// Anything that writes or reads time stamps of a fixed size.
class TimeStampIF {
 public:
  virtual ~TimeStampIF() = default;
  virtual size_t getStampSize() const = 0;
};
