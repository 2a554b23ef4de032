#pragma once

#include "framework/core/timemanager/SystemClock.h"

namespace platform {

// The host's real-time clock: the ground may set it, but only this process sees the change; the
// machine's clock is never touched. Refuses what the kernel would refuse.
const RealtimeClockSeam& hostRealtimeClock();

}  // namespace platform
