#pragma once

#include <cstddef>
#include <utility>

#include "framework/fdir/health/ManagesHealthIF.h"

using HealthEntry = std::pair<ObjectId, HealthState>;

// The system-wide health table (object HEALTH_TABLE).
class HealthTableIF : public ManagesHealthIF {
 public:
  ~HealthTableIF() override = default;
  // RESULT_FAILED when the id is already present; the entry stays as it was.
  virtual ReturnCode registerHealth(ObjectId object, HealthState initial = HEALTH_OK) = 0;
  // RESULT_FAILED when the id is absent.
  virtual ReturnCode removeHealthEntry(ObjectId object) = 0;
  // Bytes printAll needs: 2 + 5 per entry.
  virtual size_t getDumpSize() = 0;
  // Big-endian dump: entry count (2 bytes), then id (4) and state (1) per entry, ascending id.
  virtual void printAll(uint8_t* buffer, size_t maxSize) = 0;
  // Writes the next entry and returns false; returns true when none is left. reset starts again
  // at the first entry.
  virtual bool iterateEntries(HealthEntry* entry, bool reset = false) = 0;
};
