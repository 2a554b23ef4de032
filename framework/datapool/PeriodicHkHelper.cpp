/*
 * Converts a reporting interval in seconds into a number of task cycles and counts calls until the
 * next report is due. setup stores the period and factor that later interval changes reuse, so it
 * comes first.
 */
#include "framework/datapool/PeriodicHkHelper.h"

#include <cmath>

#include "framework/datapool/LocalPoolDataSetBase.h"

PeriodicHkHelper::PeriodicHkHelper(LocalPoolDataSetBase* owner) : owner(owner) {}

// For 2 s, a period of 400 ms and factor 3, a diagnostic set gets ceil(2000 / 400) = 5 cycles.
// Another set gets 3 * ceil(2000 / 1200) = 6, a multiple of the factor. On false, cycles is left
// unchanged.
bool PeriodicHkHelper::intervalInCycles(float intervalSeconds, uint32_t periodMs, uint8_t factor,
                                        bool diagnostic, uint32_t& cycles) {
  // Converting a negative, non-finite or too large value to an integer is undefined.
  if (!std::isfinite(intervalSeconds) || intervalSeconds < 0.0f) {
    return false;
  }
  float product = intervalSeconds * 1000.0f;
  // The negated comparison also catches a product that overflowed to infinity.
  if (!(product < 4294967296.0f)) {
    return false;
  }
  if (periodMs == 0) {
    cycles = diagnostic ? 1 : factor;
    return true;
  }
  float ms = static_cast<float>(static_cast<uint32_t>(product));
  double result = 0;
  if (diagnostic) {
    result = std::ceil(ms / static_cast<float>(periodMs));
  } else {
    float divisor = static_cast<float>(periodMs) * static_cast<float>(factor);
    result = factor == 0 ? 0.0 : static_cast<double>(factor) * std::ceil(ms / divisor);
  }
  if (!(result <= 4294967295.0)) {
    return false;
  }
  cycles = static_cast<uint32_t>(result);
  return true;
}

bool PeriodicHkHelper::isValidInterval(float intervalSeconds, uint32_t periodMs, uint8_t factor,
                                       bool diagnostic) {
  uint32_t cycles = 0;
  return intervalInCycles(intervalSeconds, periodMs, factor, diagnostic, cycles);
}

void PeriodicHkHelper::setup(uint32_t period, uint8_t factor, float intervalSeconds) {
  periodMs = period;
  nonDiagIntervalFactor = factor;
  uint32_t cycles = 0;
  if (owner == nullptr) {
    cycles = 0;
  } else if (!intervalInCycles(intervalSeconds, periodMs, nonDiagIntervalFactor,
                               owner->isDiagnosticSet(), cycles)) {
    return;
  }
  collectionInterval = cycles;
  // Starting with a full counter makes the first isReportDue call return true.
  cycleCounter = cycles;
}

// The counter restarts at 1 because the reporting call counts as a cycle: an interval of 5 reports
// on calls 1, 6 and 11. Intervals 0 and 1 report on every call.
bool PeriodicHkHelper::isReportDue() {
  if (cycleCounter >= collectionInterval) {
    cycleCounter = 1;
    return true;
  }
  cycleCounter++;
  return false;
}

float PeriodicHkHelper::getIntervalSeconds() const {
  return static_cast<float>(static_cast<double>(collectionInterval) *
                            static_cast<double>(periodMs) / 1000.0);
}

// A refused interval leaves the old one in force. The counter keeps running, so a shorter interval
// can make the next call due.
ReturnCode PeriodicHkHelper::setIntervalSeconds(float intervalSeconds) {
  if (owner == nullptr) {
    collectionInterval = 0;
    return RESULT_OK;
  }
  uint32_t cycles = 0;
  if (!intervalInCycles(intervalSeconds, periodMs, nonDiagIntervalFactor, owner->isDiagnosticSet(),
                        cycles)) {
    return RESULT_FAILED;
  }
  collectionInterval = cycles;
  return RESULT_OK;
}
