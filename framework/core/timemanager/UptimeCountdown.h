#pragma once

#include <cstdint>

// A time-out in milliseconds of system uptime, polled by its owner. Differences are taken in
// unsigned 32-bit arithmetic, so a countdown keeps working across the uptime wrap.
class UptimeCountdown {
 public:
  explicit UptimeCountdown(uint32_t timeoutMs = 0, bool startNow = false);

  void restartWithTimeout(uint32_t ms);
  void restart();
  // A new length for the running countdown; its start stays.
  void setTimeoutMs(uint32_t ms) { timeoutMs = ms; }
  bool isExpired() const;
  // The same at a time read once by the caller for several countdowns.
  bool isExpiredAt(uint32_t nowMs) const {
    return static_cast<uint32_t>(nowMs - startMs) >= timeoutMs;
  }
  void restartAt(uint32_t nowMs) { startMs = nowMs; }
  bool isRunning() const;
  void forceExpiry();

  uint32_t getTimeoutMs() const { return timeoutMs; }
  uint32_t getStartMs() const { return startMs; }

  // The uptime the countdowns take, in milliseconds.
  static uint32_t now();

 private:
  uint32_t timeoutMs;
  uint32_t startMs = 0;
};
