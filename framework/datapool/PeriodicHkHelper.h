#pragma once

#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"

class LocalPoolDataSetBase;

// Counts owner cycles between the periodic reports of one dataset.
class PeriodicHkHelper {
 public:
  explicit PeriodicHkHelper(LocalPoolDataSetBase* owner);

  // Makes the first check after set-up due. An invalid interval leaves the timing as it was.
  void setup(uint32_t periodMs, uint8_t nonDiagIntervalFactor, float intervalSeconds);
  bool isReportDue();
  float getIntervalSeconds() const;
  // Keeps the counter. Refuses (RESULT_FAILED, nothing changed) an interval that is negative, not
  // a number, infinite or too large to count in cycles.
  ReturnCode setIntervalSeconds(float intervalSeconds);

  uint32_t getCollectionIntervalCycles() const { return collectionInterval; }
  uint32_t getCycleCounter() const { return cycleCounter; }

  // Whether the interval can be counted at the given period and factor.
  static bool isValidInterval(float intervalSeconds, uint32_t periodMs, uint8_t factor,
                              bool diagnostic);

 private:
  static bool intervalInCycles(float intervalSeconds, uint32_t periodMs, uint8_t factor,
                               bool diagnostic, uint32_t& cycles);

  LocalPoolDataSetBase* owner;
  uint8_t nonDiagIntervalFactor = 0;
  uint32_t periodMs = 0;
  uint32_t cycleCounter = 1;
  uint32_t collectionInterval = 0;
};
