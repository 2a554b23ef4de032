#include "platform/HostClock.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace platform {

namespace {

std::atomic<int64_t> offsetNs{0};

constexpr int64_t NS_PER_S = 1000000000LL;

// The latest second the kernel lets clock_settime set (its 64-bit nanosecond range less 30 years
// of uptime). The host refuses what the board would, and its nanosecond sums cannot overflow.
constexpr int64_t SETTABLE_SECONDS_LIMIT = INT64_MAX / NS_PER_S - 30LL * 365 * 24 * 3600;

int readWithOffset(timespec* now) {
  timespec machine{};
  if (clock_gettime(CLOCK_REALTIME, &machine) != 0) return -1;
  int64_t ns = static_cast<int64_t>(machine.tv_sec) * NS_PER_S + machine.tv_nsec +
               offsetNs.load(std::memory_order_relaxed);
  now->tv_sec = static_cast<time_t>(ns / NS_PER_S);
  now->tv_nsec = static_cast<long>(ns % NS_PER_S);
  if (now->tv_nsec < 0) {
    now->tv_nsec += NS_PER_S;
    now->tv_sec -= 1;
  }
  return 0;
}

int writeOffset(const timespec* to) {
  if (to->tv_nsec < 0 || to->tv_nsec >= NS_PER_S || to->tv_sec < 0 ||
      static_cast<int64_t>(to->tv_sec) >= SETTABLE_SECONDS_LIMIT) {
    errno = EINVAL;
    return -1;
  }
  timespec machine{};
  if (clock_gettime(CLOCK_REALTIME, &machine) != 0) return -1;
  int64_t target = static_cast<int64_t>(to->tv_sec) * NS_PER_S + to->tv_nsec;
  int64_t current = static_cast<int64_t>(machine.tv_sec) * NS_PER_S + machine.tv_nsec;
  offsetNs.store(target - current, std::memory_order_relaxed);
  return 0;
}

const RealtimeClockSeam seam{readWithOffset, writeOffset};

}  // namespace

const RealtimeClockSeam& hostRealtimeClock() { return seam; }

}  // namespace platform
