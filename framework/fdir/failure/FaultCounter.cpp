/*
 * Counts failures against a threshold and forgets them slowly: addFailures raises the count and
 * reports a fault, while regular calls of ageCount lower it again.
 */
#include "framework/fdir/failure/FaultCounter.h"

FaultCounter::FaultCounter(uint32_t threshold_, uint32_t windowMs_, uint8_t parameterDomain_)
    : parameterDomain(parameterDomain_), window(windowMs_, true), threshold(threshold_),
      windowMs(windowMs_) {}

void FaultCounter::syncWindowLength() {
  if (window.getTimeoutMs() != windowMs) {
    window.setTimeoutMs(windowMs);
  }
}

bool FaultCounter::addFailures(uint32_t amount) {
  syncWindowLength();
  // The first failure starts a fresh window, so it is not aged early by one already running.
  if (count == 0) {
    window.restart();
  }
  count += amount;
  // With threshold 2, three single failures give 1, 2 and 3; the third returns true and leaves 0.
  if (count > threshold) {
    count = 0;
    return true;
  }
  return false;
}

void FaultCounter::ageCount() { ageCountAt(UptimeCountdown::now()); }

void FaultCounter::ageCountAt(uint32_t nowMs) {
  syncWindowLength();
  if (!window.isExpiredAt(nowMs)) {
    return;
  }
  // Restarts from now, not from the expiry: with a 1000 ms window, a call 5000 ms late still takes
  // off one failure.
  window.restartAt(nowMs);
  if (count > 0) {
    count--;
  }
}

void FaultCounter::clear() { count = 0; }

ReturnCode FaultCounter::fetchParameter(uint8_t domainId, uint8_t uniqueId,
                                        ParameterWrapper* parameterWrapper,
                                        const ParameterWrapper* newValues, uint16_t startAtIndex) {
  (void)newValues;
  (void)startAtIndex;
  if (domainId != parameterDomain) {
    return PARAMETER_DOMAIN_UNKNOWN;
  }
  switch (uniqueId) {
    case PARAMETER_THRESHOLD:
      parameterWrapper->set(threshold);
      return RESULT_OK;
    case PARAMETER_COUNT:
      parameterWrapper->set(count);
      return RESULT_OK;
    case PARAMETER_WINDOW_MS:
      parameterWrapper->set(windowMs);
      return RESULT_OK;
    default:
      return PARAMETER_UNIQUE_ID_UNKNOWN;
  }
}
