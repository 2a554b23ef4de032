/*
 * Gives start-up code a one-line report of a failed system call and a test of the clock's year.
 */
#include "mission/startup/utility.h"

#include <cstring>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/timemanager/SystemClock.h"

void reportSystemCallError(int32_t code, const char* context) {
  char text[128];
  // The GNU strerror_r may leave the buffer unused, so the returned pointer is printed.
  const char* reason = strerror_r(code, text, sizeof(text));
  warningStream << (context != nullptr ? context : "") << ": System call failed with code "
                << std::dec << code << ": " << reason << std::endl;
}

bool checkClockSanity() {
  CalendarTime now{};
  SystemClock::readCalendarTime(now);
  return now.year != 2000;
}
