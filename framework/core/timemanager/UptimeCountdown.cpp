/*
 * Measures time-outs by storing a start and comparing the elapsed uptime with the length.
 */
#include "framework/core/timemanager/UptimeCountdown.h"

#include "framework/core/timemanager/SystemClock.h"

uint32_t UptimeCountdown::now() {
  // Stays 0 if the clock read fails without writing a value.
  uint32_t ms = 0;
  SystemClock::readTimeoutUptimeMs(ms);
  return ms;
}

UptimeCountdown::UptimeCountdown(uint32_t timeoutMs_, bool startNow) : timeoutMs(timeoutMs_) {
  if (startNow) {
    startMs = now();
  }
}

void UptimeCountdown::restartWithTimeout(uint32_t ms) {
  startMs = now();
  timeoutMs = ms;
}

void UptimeCountdown::restart() { restartAt(now()); }

bool UptimeCountdown::isExpired() const { return isExpiredAt(now()); }

bool UptimeCountdown::isRunning() const { return !isExpiredAt(now()); }

// Wrapping is harmless: at uptime 100 with a timeout of 500, the later difference is still 500.
void UptimeCountdown::forceExpiry() { startMs = now() - timeoutMs; }
