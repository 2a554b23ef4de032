#pragma once

#include <ctime>

#include "framework/core/timemanager/SystemClock.h"

namespace testsupport {

// A real-time clock the test reads and sets, behind the clock seam for the object's lifetime,
// so a failed assertion cannot leave it installed.
class FakeRealtimeClock {
 public:
  explicit FakeRealtimeClock(timespec start = {}) {
    now = start;
    SystemClock::setRealtimeSeam(&SEAM);
  }
  ~FakeRealtimeClock() { SystemClock::setRealtimeSeam(nullptr); }
  FakeRealtimeClock(const FakeRealtimeClock&) = delete;
  FakeRealtimeClock& operator=(const FakeRealtimeClock&) = delete;

  // What the program reads, and what it last set.
  static inline timespec now{};

  static int read(timespec* to) {
    *to = now;
    return 0;
  }
  static int write(const timespec* from) {
    now = *from;
    return 0;
  }
  static constexpr RealtimeClockSeam SEAM{read, write};
};

}  // namespace testsupport
