/*
 * Feeds the system clock from an atomic millisecond counter that moves only when a test sets or
 * advances it, so time stands still between those calls.
 */
#include "tests/support/ManualUptime.h"

#include <sys/time.h>

#include <atomic>

#include "framework/core/timemanager/SystemClock.h"

namespace testsupport {

namespace {
std::atomic<uint64_t> manualUptimeMs{0};

bool manualUptime(timeval& uptime) {
  uint64_t ms = manualUptimeMs.load();
  uptime.tv_sec = static_cast<time_t>(ms / 1000);
  // The remainder below one second becomes microseconds: 1500 ms gives 1 s and 500000 us.
  uptime.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return true;
}
}  // namespace

void ManualUptime::install(uint64_t startMs) {
  manualUptimeMs = startMs;
  SystemClock::setUptimeSource(manualUptime);
}
void ManualUptime::uninstall() { SystemClock::setUptimeSource(nullptr); }
void ManualUptime::advanceMs(uint64_t ms) { manualUptimeMs += ms; }
void ManualUptime::setMs(uint64_t ms) { manualUptimeMs = ms; }

}  // namespace testsupport
