#pragma once

#include <cstdint>

#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/fdir/parameters/HasParametersIF.h"

// A failure count with a threshold and an aging window. The count may reach the threshold;
// only a count above it is a fault. Threshold, count and window length (ids 0-2) can be dumped
// and loaded as parameters of the counter's own domain.
class FaultCounter : public HasParametersIF {
 public:
  static constexpr uint8_t PARAMETER_THRESHOLD = 0;
  static constexpr uint8_t PARAMETER_COUNT = 1;
  static constexpr uint8_t PARAMETER_WINDOW_MS = 2;

  FaultCounter(uint32_t threshold, uint32_t windowMs, uint8_t parameterDomain);

  // True when the count went above the threshold; the count then starts again at 0.
  bool addFailures(uint32_t amount = 1);
  // One aging step: per full window the count loses one failure.
  void ageCount();
  // The same at an uptime the caller read once for all its counters.
  void ageCountAt(uint32_t nowMs);
  void clear();
  uint32_t getCount() const { return count; }
  uint32_t getThreshold() const { return threshold; }

  ReturnCode fetchParameter(uint8_t domainId, uint8_t uniqueId, ParameterWrapper* parameterWrapper,
                            const ParameterWrapper* newValues, uint16_t startAtIndex) override;

 private:
  uint8_t parameterDomain;
  UptimeCountdown window;
  uint32_t count = 0;
  uint32_t threshold;
  // The loadable window length. The countdown takes it over at every use, so a load applies
  // at once, also to the running window.
  uint32_t windowMs;

  void syncWindowLength();
};
