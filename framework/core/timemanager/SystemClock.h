#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"

struct CalendarTime {
  uint32_t year = 0;    // full year, e.g. 2023
  uint32_t month = 0;   // 1-12
  uint32_t day = 0;     // 1-31
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
  uint32_t usecond = 0;
};

// Where the real-time clock is read and set. The default sets CLOCK_REALTIME, as the board does;
// start-up installs the profile's seam (the host keeps an offset in the process so the machine's
// clock is never touched). Tests install their own.
struct RealtimeClockSeam {
  int (*read)(timespec* now);        // 0 on success, -1 with errno set on failure
  int (*write)(const timespec* to);  // 0 on success, -1 with errno set on failure
};

// Where the uptime comes from: fills the time value, returns false when it cannot be read.
using UptimeSource = bool (*)(timeval& uptime);

class SystemClock {
 public:
  static ReturnCode setFromCalendar(const CalendarTime& time);
  static ReturnCode setFromTimeval(const timeval& time);
  static ReturnCode readRealtime(timeval& time);
  static ReturnCode readUptime(timeval& time);
  static ReturnCode readUptimeMs(uint32_t& ms);
  // The uptime for time-outs and countdowns: the boot-time clock, the same quantity as
  // "/proc/uptime" without a file read. An installed uptime source serves here too.
  static ReturnCode readTimeoutUptimeMs(uint32_t& ms);
  static ReturnCode readCalendarTime(CalendarTime& time);
  static ReturnCode calendarToTimeval(const CalendarTime& from, timeval& to);
  static ReturnCode timevalToCalendar(const timeval& from, CalendarTime& to);

  // Seams. Passing nullptr restores the default.
  static void setRealtimeSeam(const RealtimeClockSeam* seam);
  static void setUptimeSource(UptimeSource source);

  // The default seam: the kernel's real-time clock.
  static const RealtimeClockSeam& defaultRealtimeSeam();

 private:
  static ReturnCode breakDown(time_t seconds, CalendarTime& out);
};
