#pragma once

#include <cstdint>

#include "framework/core/globalfunctions/Type.h"

// The storage cell behind one pool id: a small typed array with a validity flag.
class PoolEntryIF {
 public:
  virtual ~PoolEntryIF() = default;
  virtual uint8_t getElementCount() const = 0;
  virtual uint32_t getByteLength() const = 0;
  virtual void* getRawAddress() = 0;
  virtual void setEntryValid(bool valid) = 0;
  virtual bool isEntryValid() const = 0;
  virtual void printEntry() const = 0;
  virtual Type getElementType() const = 0;
  // Names the exact element type, so a typed fetch needs no run-time cast.
  virtual const void* typeTag() const = 0;
};
