/*
 * Reads and sets the real-time clock, reads the uptime, and converts between second counts and UTC
 * calendar fields. Real-time calls go through the seam held in activeSeam and uptime calls through
 * uptimeSource, both atomic pointers that can be swapped while the program runs. Setting from a
 * calendar converts first and then passes the range check in setFromTimeval. The way back to a
 * calendar runs through breakDown, whose callers add the microseconds themselves.
 */
#include "framework/core/timemanager/SystemClock.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/ipc/MutexIF.h"

namespace {

// The board's clock; a profile that must not set the machine's clock installs its own seam.
int kernelRead(timespec* now) { return clock_gettime(CLOCK_REALTIME, now); }
int kernelWrite(const timespec* to) { return clock_settime(CLOCK_REALTIME, to); }

const RealtimeClockSeam profileSeam{kernelRead, kernelWrite};

std::atomic<const RealtimeClockSeam*> activeSeam{&profileSeam};

// Splits the first number of the file, the uptime in seconds, into whole seconds and the
// remainder: 12.5 gives tv_sec 12 and tv_usec 500000. The uptime is written only after a
// successful parse.
bool procUptime(timeval& uptime) {
  FILE* file = fopen("/proc/uptime", "r");
  if (file == nullptr) return false;
  double seconds = 0;
  int matched = fscanf(file, "%lf", &seconds);
  fclose(file);
  if (matched != 1) return false;
  uptime.tv_sec = static_cast<time_t>(seconds);
  uptime.tv_usec = static_cast<suseconds_t>(seconds * 1000000.0 -
                                            static_cast<double>(uptime.tv_sec) * 1000000.0);
  return true;
}

std::atomic<UptimeSource> uptimeSource{procUptime};

// The mutex is created on the first call, and every later call returns that same pointer, so a
// failed creation would not be retried.
MutexIF* timeMutex() {
  static MutexIF* mutex = MutexFactory::singleton()->newMutex();
  return mutex;
}

}  // namespace

const RealtimeClockSeam& SystemClock::defaultRealtimeSeam() { return profileSeam; }

// Only the address is kept, so the seam must outlive its installation and every call still using
// it.
void SystemClock::setRealtimeSeam(const RealtimeClockSeam* seam) {
  activeSeam.store(seam != nullptr ? seam : &profileSeam);
}

void SystemClock::setUptimeSource(UptimeSource source) {
  uptimeSource.store(source != nullptr ? source : procUptime);
}

ReturnCode SystemClock::setFromCalendar(const CalendarTime& time) {
  timeval tv{};
  if (calendarToTimeval(time, tv) != RESULT_OK) return RESULT_FAILED;
  return setFromTimeval(tv);
}

ReturnCode SystemClock::setFromTimeval(const timeval& time) {
  // Out of range microseconds are refused by every clock; checked here before the
  // multiplication, which could overflow a 32-bit long.
  if (time.tv_usec < 0 || time.tv_usec >= 1000000) return RESULT_FAILED;
  timespec to{};
  to.tv_sec = time.tv_sec;
  // The largest accepted value, 999999, becomes 999999000 nanoseconds, which fits a 32-bit long.
  to.tv_nsec = static_cast<long>(time.tv_usec) * 1000;
  return activeSeam.load()->write(&to) == 0 ? RESULT_OK : RESULT_FAILED;
}

ReturnCode SystemClock::readRealtime(timeval& time) {
  timespec now{};
  if (activeSeam.load()->read(&now) != 0) return RESULT_FAILED;
  time.tv_sec = now.tv_sec;
  // Nanoseconds are cut, not rounded: 1999 becomes 1 microsecond.
  time.tv_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
  return RESULT_OK;
}

ReturnCode SystemClock::readUptime(timeval& time) {
  timeval uptime{};
  if (!uptimeSource.load()(uptime)) {
    // The caller's value is left as it was; the failure is reported, not hidden.
    return RESULT_FAILED;
  }
  time = uptime;
  return RESULT_OK;
}

// Unlike readUptime, this writes its output on failure too: ms becomes 0, so the result code alone
// tells a failed read from a fresh boot. The cast keeps the low 32 bits, so 4294968 seconds give
// 704 ms.
ReturnCode SystemClock::readUptimeMs(uint32_t& ms) {
  timeval uptime{};
  ReturnCode result = readUptime(uptime);
  uint64_t total = static_cast<uint64_t>(uptime.tv_sec) * 1000ULL +
                   static_cast<uint64_t>(uptime.tv_usec) / 1000ULL;
  ms = static_cast<uint32_t>(total);
  return result;
}

ReturnCode SystemClock::readTimeoutUptimeMs(uint32_t& ms) {
  // An installed source must also drive the time-outs, otherwise a simulated uptime and the
  // countdowns would run apart.
  if (uptimeSource.load() != procUptime) {
    return readUptimeMs(ms);
  }
  timespec now{};
  if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
    return RESULT_FAILED;
  }
  // Wraps after 49 days like the file's value does in milliseconds; callers take differences.
  ms = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000ULL +
                             static_cast<uint64_t>(now.tv_nsec) / 1000000ULL);
  return RESULT_OK;
}

// Fills the date and the time down to the second in UTC. It leaves usecond alone, so callers must
// set it, and touches nothing in out on failure.
ReturnCode SystemClock::breakDown(time_t seconds, CalendarTime& out) {
  MutexIF* mutex = timeMutex();
  if (mutex == nullptr) return RESULT_FAILED;
  tm broken{};
  mutex->lock(LockWaitMode::WAIT_FOREVER, 0);
  tm* result = gmtime_r(&seconds, &broken);
  mutex->unlock();
  if (result == nullptr) return RESULT_FAILED;
  // The tm structure counts years from 1900 and months from 0: tm_year 123 and tm_mon 0 mean
  // January 2023.
  out.year = static_cast<uint32_t>(broken.tm_year + 1900);
  out.month = static_cast<uint32_t>(broken.tm_mon + 1);
  out.day = static_cast<uint32_t>(broken.tm_mday);
  out.hour = static_cast<uint32_t>(broken.tm_hour);
  out.minute = static_cast<uint32_t>(broken.tm_min);
  out.second = static_cast<uint32_t>(broken.tm_sec);
  return RESULT_OK;
}

ReturnCode SystemClock::readCalendarTime(CalendarTime& time) {
  timespec now{};
  if (activeSeam.load()->read(&now) != 0) return RESULT_FAILED;
  if (breakDown(now.tv_sec, time) != RESULT_OK) return RESULT_FAILED;
  time.usecond = static_cast<uint32_t>(now.tv_nsec / 1000);
  return RESULT_OK;
}

// Reads the fields as UTC. timegm normalises fields outside their usual range instead of refusing
// them, so 2023-02-30 becomes 2023-03-02. The microseconds are copied unchecked; on the way to the
// clock, setFromTimeval refuses 1000000 or more.
ReturnCode SystemClock::calendarToTimeval(const CalendarTime& from, timeval& to) {
  // Fields beyond what the broken-down time's int fields hold name no time.
  const int64_t fields[] = {int64_t{from.year} - 1900,
                            int64_t{from.month} - 1,
                            from.day,
                            from.hour,
                            from.minute,
                            from.second};
  for (int64_t field : fields) {
    if (field > INT_MAX) return RESULT_FAILED;
  }
  tm broken{};
  broken.tm_year = static_cast<int>(fields[0]);
  broken.tm_mon = static_cast<int>(fields[1]);
  broken.tm_mday = static_cast<int>(fields[2]);
  broken.tm_hour = static_cast<int>(fields[3]);
  broken.tm_min = static_cast<int>(fields[4]);
  broken.tm_sec = static_cast<int>(fields[5]);
  broken.tm_wday = 0;
  broken.tm_yday = 0;
  broken.tm_isdst = 0;
  // timegm gives -1 also for 1969-12-31 23:59:59; only with errno set is it a time that time_t
  // cannot hold (after 2038 with a 32-bit time_t), which must not become a clock of 1969.
  errno = 0;
  time_t seconds = timegm(&broken);
  if (seconds == static_cast<time_t>(-1) && errno != 0) return RESULT_FAILED;
  to.tv_sec = seconds;
  to.tv_usec = static_cast<suseconds_t>(from.usecond);
  return RESULT_OK;
}

ReturnCode SystemClock::timevalToCalendar(const timeval& from, CalendarTime& to) {
  if (breakDown(from.tv_sec, to) != RESULT_OK) return RESULT_FAILED;
  to.usecond = static_cast<uint32_t>(from.tv_usec);
  return RESULT_OK;
}
